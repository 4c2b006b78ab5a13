// Patterns on every system; posix/globmatch.cpp and windows/globmatch.cpp match them.
#include "platform/globmatch.h"

#include "platform/systemparts.h"

namespace pckx {

bool literalpattern(const std::string& pattern) {
  return pattern.find_first_of("*?[\\") == std::string::npos;
}

bool globmatch(const std::string& pattern, const std::string& path) {
  // Compared as it is, without the wide-character conversions that fnmatch makes in a UTF-8
  // locale for every path.
  if (literalpattern(pattern)) {
    return pattern == path;
  }
  return matchpattern(pattern, path);
}

} // namespace pckx
