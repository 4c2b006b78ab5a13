// The converter pump (internal): one converter fed with an entry's stored bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "inflate/streamconversion.h"
#include "reading/methods.h"
#include "reading/source.h"

namespace pckx {

// What one request for converted bytes gave.
struct tpumped {
  enum tstate : uint8_t {
    made,    // count bytes were written (possibly none, and the converter can still go on)
    stuck,   // nothing was written and the converter can make no further progress
    damaged, // the converter found the data damaged; nothing of the request counts
  };
  tstate state = made;
  int32_t count = 0;
};

// Owns a converter, its input buffer, the input position within the entry's stored bytes and
// the watch for a converter that has stopped. Every reading mode drives its converter through
// one of these.
class tconverterpump {
public:
  // inputsize: stored bytes fetched per block.
  tconverterpump(std::unique_ptr<tstreamconversion> converter, const tentrysource& source,
                 int32_t inputsize = inputblocksize);

  // The converter's init: false when it cannot work.
  bool start();
  // Hands the converter the next block of stored bytes (none when all have been handed over);
  // raises when the archive holds fewer bytes than the table promises.
  void fetch();
  // One request for at most room bytes into buffer, with the input the converter holds.
  tpumped produce(void* buffer, int32_t room);
  // The same, after handing over the next block when the converter has used up the one it holds.
  tpumped next(void* buffer, int32_t room);
  // Back to the entry's first stored byte.
  void restart();
  // Reads the same stored bytes through source from now on.
  void rebind(const tentrysource& source) { source_ = &source; }
  // Lets the converter and the input buffer go, for a pump that will not be asked again.
  void release() {
    converter_.reset();
    inbuf_.reset();
  }

  bool hasinput() { return converter_->hasinput(); }
  // Every stored byte has been handed over (a negative stored size counts as none).
  bool inputused() const { return inputpos_ >= source_->storedsize(); }
  int32_t inputpos() const { return inputpos_; }
  const tentrysource& source() const { return *source_; }
  tstreamconversion& converter() { return *converter_; }

private:
  std::unique_ptr<unsigned char[]> inbuf_;
  std::unique_ptr<tstreamconversion> converter_;
  const tentrysource* source_;
  int32_t inputsize_;
  int32_t inputpos_ = 0; // stored bytes handed over
  int32_t idle_ = 0;     // requests in a row that made nothing since input was last handed over
};

} // namespace pckx
