// The inflate converter. zlib keeps its state between calls: init sets up inflate (raw deflate
// unless zlibheader), setinput points inflate at the caller's block, and getoutput runs inflate
// once into the caller's buffer. Whenever inflate does not answer Z_OK (block used up, data
// ended, an error), the converter asks for the next block; damaged data also set errortype and
// put zlib's message on the console, unless the converter is quiet.
#include "diraccess/zlib_inflate.h"

#include "platform/console.h"

namespace pckx {

static_assert(conversionstreamerror == Z_STREAM_ERROR && conversiondataerror == Z_DATA_ERROR &&
                  conversionmemoryerror == Z_MEM_ERROR && conversionbuffererror == Z_BUF_ERROR,
              "the converter's negative error types are zlib's result codes");

const tstreamconversionclass tzlib_inflateclass{&createconversion<tzlib_inflate>};

bool tzlib_inflate::init() {
  zstream.zalloc = Z_NULL;
  zstream.zfree = Z_NULL;
  zstream.opaque = Z_NULL;
  initialised = inflateInit2(&zstream, zlibheader ? 15 : -15) == Z_OK;
  needinput = true;
  return initialised;
}

void tzlib_inflate::setinput(const void* block, int32_t length) {
  if (length <= 0) {
    return;
  }
  // inflate only reads through next_in; zlib declares it non-const unless built with ZLIB_CONST.
  zstream.next_in = static_cast<Bytef*>(const_cast<void*>(block));
  zstream.avail_in = static_cast<uInt>(length);
  needinput = false;
}

int32_t tzlib_inflate::getoutput(void* buffer, int32_t room) {
  if (!initialised) {
    // Without an inflate state no progress is possible: the caller is asked for input instead.
    needinput = true;
    return 0;
  }
  zstream.next_out = static_cast<Bytef*>(buffer);
  zstream.avail_out = room > 0 ? static_cast<uInt>(room) : 0;
  zstream.total_out = 0;
  int result = inflate(&zstream, Z_NO_FLUSH);
  // At most room bytes were written, so the count fits.
  auto count = static_cast<int32_t>(zstream.total_out);
  if (result == Z_DATA_ERROR) {
    errortype = conversiondataerror;
    message = zstream.msg != nullptr ? zstream.msg : "";
    if (!quiet) {
      console::writeline(message);
    }
  }
  if (result != Z_OK) {
    needinput = true;
  }
  return count;
}

bool tzlib_inflate::hasinput() {
  return !needinput;
}

void tzlib_inflate::reset() {
  if (!initialised) {
    return;
  }
  inflateReset(&zstream);
  needinput = true;
}

void tzlib_inflate::done() {
  if (initialised) {
    inflateEnd(&zstream);
  }
  initialised = false;
}

tzlib_inflate::~tzlib_inflate() {
  done();
}

} // namespace pckx
