// One raw deflate stream being inflated, by our inflater or, where PCKEXTRACT_INFLATE=zlib asks for
// it, by zlib's: the one place where that choice is made. Both answer with zlib's result codes and
// messages.
#pragma once

#include <cstdint>
#include <memory>

#include "inflate/inflater.h"

struct z_stream_s;

namespace pckx {

// True where the environment asks for zlib's inflate (PCKEXTRACT_INFLATE=zlib).
bool zlibinflatechosen();

class trawinflate {
public:
  // stopatblocks: inflate also returns between two blocks, where atblockstart() tells so.
  explicit trawinflate(bool stopatblocks = false);
  ~trawinflate();
  trawinflate(const trawinflate&) = delete;
  trawinflate& operator=(const trawinflate&) = delete;

  // False where the decoder could not be set up (zlib out of memory).
  bool ready() const;
  // The next input, read in place until the next call or reset.
  void input(const unsigned char* data, uint32_t count);
  // Inflates into out (room bytes); made is the bytes written. zlib's result code.
  int inflate(unsigned char* out, uint32_t room, uint32_t& made);
  // The message of a data error, else null.
  const char* message() const;
  void reset();

  // For resuming inside a stream: count (at most 7) bits of value ahead of the input, and the
  // last (at most 32 KiB) bytes of output before it.
  void prime(int count, int value);
  void setdictionary(const unsigned char* data, uint32_t count);
  // Input taken but not yet decoded: whole bytes left, and bits held of the bytes before them.
  uint32_t inputleft() const;
  unsigned heldbits() const;
  // Between two blocks, the one before not the last.
  bool atblockstart() const;

private:
  std::unique_ptr<tinflater> ours_;
  std::unique_ptr<z_stream_s> zlib_;
  bool stopatblocks_;
  bool zlibready_ = false;
};

} // namespace pckx
