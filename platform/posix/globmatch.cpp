// POSIX: patterns are fnmatch(3)'s, with UTF-8 character classes.
#include <clocale>
#include <fnmatch.h>
#include <locale.h>

#include "platform/systemparts.h"

namespace pckx {

namespace {

// Character classes of UTF-8 for fnmatch, whatever the process's locale.
locale_t utf8locale() {
  static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

} // namespace

bool matchpattern(const std::string& pattern, const std::string& path) {
  locale_t previous = utf8locale() ? ::uselocale(utf8locale()) : nullptr;
  bool match = ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
  if (previous) {
    ::uselocale(previous);
  }
  return match;
}

} // namespace pckx
