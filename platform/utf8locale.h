// A UTF-8 character type for the calling thread while the object lives, for libraries that
// convert names through the locale (in the C locale they take nothing beyond ASCII).
#pragma once

#include <memory>

namespace pckx {

class tutf8locale {
public:
  tutf8locale();
  ~tutf8locale();
  tutf8locale(const tutf8locale&) = delete;
  tutf8locale& operator=(const tutf8locale&) = delete;

private:
  struct tstate; // the system's locales: the UTF-8 one and the one it replaced
  std::unique_ptr<tstate> state_;
};

} // namespace pckx
