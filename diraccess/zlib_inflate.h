// The converter of compressed entries: raw deflate data (or, with zlibheader, zlib data) through
// zlib's inflate.
#pragma once

#include <zlib.h>

#include "diraccess/streamconversion.h"

namespace pckx {

class tzlib_inflate : public tstreamconversion {
public:
  bool init() override;
  void setinput(const void* block, int32_t length) override;
  int32_t getoutput(void* buffer, int32_t room) override;
  bool hasinput() override;
  void reset() override;
  void done() override;
  std::string detail() override { return message; }
  ~tzlib_inflate() override;

  z_stream zstream{};       // the state of one inflate run
  bool needinput = false;   // inflate wants a new block before it can go on
  bool initialised = false; // inflateInit2 succeeded and inflateEnd is still due
  bool zlibheader = false;  // zlib header and trailer around the deflate data
  std::string message;      // inflate's message for the damaged data found
};

extern const tstreamconversionclass tzlib_inflateclass;

} // namespace pckx
