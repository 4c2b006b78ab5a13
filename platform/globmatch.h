// Shell-style wildcard patterns over paths, as fnmatch(3) matches them in UTF-8 text.
#pragma once

#include <string>

namespace pckx {

// Whether path matches pattern: "*" any run of characters, "/" included; "?" one character;
// "[...]" one character of a set or range ("[!...]" or "[^...]": not of it); "\" takes the
// next character as it is. Characters are UTF-8.
bool globmatch(const std::string& pattern, const std::string& path);

// Whether pattern holds none of the characters above, and so matches only itself.
bool literalpattern(const std::string& pattern);

} // namespace pckx
