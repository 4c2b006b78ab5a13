// The inflate converter. The decoder keeps its state between calls: init sets it up (the raw
// decoder, or zlib's for data with a zlib header),
// setinput points it at the caller's block, and getoutput runs it once into the caller's
// buffer. Both answer with zlib's result codes and messages. Whenever inflate does not answer Z_OK
// (block used up, data ended, an error), the converter asks for the next block; damaged data also
// set errortype and put zlib's message on the console, unless the converter is quiet.
#include "inflate/zlib_inflate.h"

#include "platform/console.h"

namespace pckx {

static_assert(conversionstreamerror == Z_STREAM_ERROR && conversiondataerror == Z_DATA_ERROR &&
                  conversionmemoryerror == Z_MEM_ERROR && conversionbuffererror == Z_BUF_ERROR,
              "the converter's negative error types are zlib's result codes");

const tstreamconversionclass tzlib_inflateclass{&createconversion<tzlib_inflate>};

bool tzlib_inflate::init() {
  needinput = true;
  if (!zlibheader) {
    raw = std::make_unique<trawinflate>();
    initialised = raw->ready();
    return initialised;
  }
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
  if (raw) {
    raw->input(static_cast<const unsigned char*>(block), static_cast<uint32_t>(length));
  } else {
    zstream.next_in = static_cast<Bytef*>(const_cast<void*>(block));
    zstream.avail_in = static_cast<uInt>(length);
  }
  needinput = false;
}

int32_t tzlib_inflate::getoutput(void* buffer, int32_t room) {
  if (!initialised) {
    // Without an inflate state no progress is possible: the caller is asked for input instead.
    needinput = true;
    return 0;
  }
  int32_t count = 0;
  const char* message = nullptr;
  int result = inflateinto(buffer, room, count, message);
  if (result == Z_DATA_ERROR) {
    errortype = conversiondataerror;
    lastmessage = message != nullptr ? message : "";
    if (!quiet) {
      console::writeline(lastmessage);
    }
  }
  if (result != Z_OK) {
    needinput = true;
  }
  return count;
}

int tzlib_inflate::inflateinto(void* buffer, int32_t room, int32_t& made, const char*& message) {
  uint32_t space = room > 0 ? static_cast<uint32_t>(room) : 0;
  int result = 0;
  if (raw) {
    uint32_t written = 0;
    result = raw->inflate(static_cast<unsigned char*>(buffer), space, written);
    message = raw->message();
    made = static_cast<int32_t>(written);
    return result;
  }
  zstream.next_out = static_cast<Bytef*>(buffer);
  zstream.avail_out = space;
  zstream.total_out = 0;
  result = inflate(&zstream, Z_NO_FLUSH);
  message = zstream.msg;
  // At most room bytes were written, so the count fits.
  made = static_cast<int32_t>(zstream.total_out);
  return result;
}

bool tzlib_inflate::hasinput() {
  return !needinput;
}

void tzlib_inflate::reset() {
  if (!initialised) {
    return;
  }
  if (raw) {
    raw->reset();
  } else {
    inflateReset(&zstream);
  }
  needinput = true;
}

void tzlib_inflate::done() {
  if (initialised && !raw) {
    inflateEnd(&zstream);
  }
  raw.reset();
  initialised = false;
}

tzlib_inflate::~tzlib_inflate() {
  done();
}

} // namespace pckx
