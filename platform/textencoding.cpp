#include "platform/textencoding.h"

#include <iconv.h>

namespace pckx {

struct ttextdecoder::tstate {
  iconv_t converter;
  ~tstate() { iconv_close(converter); }
};

ttextdecoder::ttextdecoder(const std::string& encoding) {
  iconv_t converter = iconv_open("UTF-8", encoding.c_str());
  if (converter != reinterpret_cast<iconv_t>(-1)) {
    state_.reset(new tstate{converter});
  }
}

ttextdecoder::~ttextdecoder() = default;

std::optional<std::string> ttextdecoder::decode(std::string_view bytes) {
  if (!state_) {
    return std::nullopt;
  }
  iconv(state_->converter, nullptr, nullptr, nullptr, nullptr); // back to the initial state
  std::string out(bytes.size() * 4 + 16, '\0');
  // iconv takes non-const input pointers but does not write through them.
  auto* in = const_cast<char*>(bytes.data());
  size_t inleft = bytes.size();
  char* at = out.data();
  size_t outleft = out.size();
  if (iconv(state_->converter, &in, &inleft, &at, &outleft) == static_cast<size_t>(-1) ||
      iconv(state_->converter, nullptr, nullptr, &at, &outleft) == static_cast<size_t>(-1)) {
    return std::nullopt; // not valid text in the encoding, or cut off inside a character
  }
  out.resize(out.size() - outleft);
  return out;
}

} // namespace pckx
