// A UTF-8 character type for the calling thread while the object lives, for libraries that
// convert names through the locale (in the C locale they take nothing beyond ASCII).
#pragma once

#include <locale.h>

namespace pckx {

class tutf8locale {
public:
  tutf8locale();
  ~tutf8locale();
  tutf8locale(const tutf8locale&) = delete;
  tutf8locale& operator=(const tutf8locale&) = delete;

private:
  locale_t utf8_ = nullptr;
  locale_t before_ = nullptr;
};

} // namespace pckx
