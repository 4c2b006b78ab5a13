// The converter of compressed entries: raw deflate data through trawinflate (which chooses the
// decoder), data with a zlib header (zlibheader) through zlib's inflate.
#pragma once

#include <zlib.h>

#include <memory>

#include "inflate/rawinflate.h"
#include "inflate/streamconversion.h"

namespace pckx {

class tzlib_inflate : public tstreamconversion {
public:
  bool init() override;
  void setinput(const void* block, int32_t length) override;
  int32_t getoutput(void* buffer, int32_t room) override;
  bool hasinput() override;
  void reset() override;
  void done() override;
  std::string detail() override { return lastmessage; }
  ~tzlib_inflate() override;

  z_stream zstream{};               // zlib's state, for data with a zlib header
  std::unique_ptr<trawinflate> raw; // the raw deflate decoder's, for the others
  bool needinput = false;           // inflate wants a new block before it can go on
  bool initialised = false;         // inflateInit2 succeeded and inflateEnd is still due
  bool zlibheader = false;          // zlib header and trailer around the deflate data
  std::string lastmessage;          // inflate's message for the damaged data found

private:
  // One inflate call of the chosen decoder into buffer: its result code, and through made and
  // message the bytes written and the text of a data error.
  int inflateinto(void* buffer, int32_t room, int32_t& made, const char*& message);
};

extern const tstreamconversionclass tzlib_inflateclass;

} // namespace pckx
