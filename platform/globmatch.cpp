#include "platform/globmatch.h"

#include <clocale>
#include <fnmatch.h>
#include <locale.h>

namespace pckx {

namespace {

// Character classes of UTF-8 for fnmatch, whatever the process's locale.
locale_t utf8locale() {
  static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

} // namespace

bool literalpattern(const std::string& pattern) {
  return pattern.find_first_of("*?[\\") == std::string::npos;
}

bool globmatch(const std::string& pattern, const std::string& path) {
  // Compared as it is, without the wide-character conversions that fnmatch makes in a UTF-8
  // locale for every path.
  if (literalpattern(pattern)) {
    return pattern == path;
  }
  locale_t previous = utf8locale() ? ::uselocale(utf8locale()) : nullptr;
  bool match = ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
  if (previous) {
    ::uselocale(previous);
  }
  return match;
}

} // namespace pckx
