// Text in the encodings the system's converter knows (CP932, GBK, CP1251, ...), turned into UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pckx {

class ttextdecoder {
public:
  // A decoder from encoding; valid() tells whether the system knows it.
  explicit ttextdecoder(const std::string& encoding);
  ~ttextdecoder();
  ttextdecoder(const ttextdecoder&) = delete;
  ttextdecoder& operator=(const ttextdecoder&) = delete;

  bool valid() const { return state_ != nullptr; }
  // bytes read as text in the encoding, in UTF-8; nothing when they are not valid text in it.
  std::optional<std::string> decode(std::string_view bytes);

private:
  struct tstate;
  std::unique_ptr<tstate> state_;
};

} // namespace pckx
