/*
 * Forwards one raw deflate stream to one of two decoders, picked in the constructor and kept for
 * the object's life. A non-null ours_ marks the choice, and the methods branch on it. A caller
 * checks ready(), hands over a block with input(), then calls inflate() with room for output.
 * Decoder state and the input position carry over between those calls.
 */
#include "inflate/rawinflate.h"

#include <zlib.h>

#include <cstdlib>
#include <string_view>

namespace pckx {

static_assert(inflateok == Z_OK && inflatestreamend == Z_STREAM_END &&
                  inflatedataerror == Z_DATA_ERROR && inflatebuffererror == Z_BUF_ERROR,
              "the decoders' result codes are zlib's");

bool zlibinflatechosen() {
  // The environment is read once, on the first call, so streams created later all get the same
  // decoder.
  static const bool chosen = [] {
    const char* setting = std::getenv("PCKEXTRACT_INFLATE");
    return setting != nullptr && std::string_view(setting) == "zlib";
  }();
  return chosen;
}

trawinflate::trawinflate(bool stopatblocks) : stopatblocks_(stopatblocks) {
  if (!zlibinflatechosen()) {
    ours_ = std::make_unique<tinflater>();
    ours_->stopatblocks = stopatblocks;
    return;
  }
  // make_unique zeroes the struct, and null allocator fields make zlib use its own; -15 means no
  // zlib header and a 32 KiB window.
  zlib_ = std::make_unique<z_stream_s>();
  zlibready_ = inflateInit2(zlib_.get(), -15) == Z_OK;
}

trawinflate::~trawinflate() {
  if (zlibready_) {
    inflateEnd(zlib_.get());
  }
}

bool trawinflate::ready() const {
  return ours_ || zlibready_;
}

void trawinflate::input(const unsigned char* data, uint32_t count) {
  if (ours_) {
    ours_->next_in = data;
    ours_->avail_in = count;
  } else {
    // inflate only reads through next_in; zlib declares it non-const unless built with ZLIB_CONST.
    zlib_->next_in = const_cast<unsigned char*>(data);
    zlib_->avail_in = count;
  }
}

int trawinflate::inflate(unsigned char* out, uint32_t room, uint32_t& made) {
  int code = 0;
  if (ours_) {
    ours_->next_out = out;
    ours_->avail_out = room;
    code = ours_->inflate();
    // The decoder counts avail_out down as it writes: room 100 with 30 left gives 70.
    made = room - ours_->avail_out;
  } else {
    zlib_->next_out = out;
    zlib_->avail_out = room;
    code = ::inflate(zlib_.get(), stopatblocks_ ? Z_BLOCK : Z_NO_FLUSH);
    made = room - zlib_->avail_out;
  }
  return code;
}

const char* trawinflate::message() const {
  return ours_ ? ours_->msg : zlib_->msg;
}

void trawinflate::reset() {
  if (ours_) {
    ours_->reset();
  } else if (zlibready_) {
    inflateReset(zlib_.get());
  }
}

void trawinflate::prime(int count, int value) {
  if (ours_) {
    ours_->prime(static_cast<unsigned>(count), static_cast<uint32_t>(value));
  } else {
    inflatePrime(zlib_.get(), count, value);
  }
}

void trawinflate::setdictionary(const unsigned char* data, uint32_t count) {
  if (ours_) {
    ours_->setdictionary(data, count);
  } else {
    inflateSetDictionary(zlib_.get(), data, count);
  }
}

uint32_t trawinflate::inputleft() const {
  return ours_ ? ours_->avail_in : zlib_->avail_in;
}

unsigned trawinflate::heldbits() const {
  return ours_ ? ours_->heldbits() : static_cast<unsigned>(zlib_->data_type & 7);
}

// zlib updates data_type as inflate returns: 131 (128 + 3) is a block start with 3 bits held,
// while 195 also has 64, the last block, and gives false.
bool trawinflate::atblockstart() const {
  return ours_ ? ours_->atblockstart() : (zlib_->data_type & 128) && !(zlib_->data_type & 64);
}

} // namespace pckx
