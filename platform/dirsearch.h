// Directory search by wildcard pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pckx {

// Whether name matches pattern: "*" any run of bytes (also none), "?" exactly one byte, every
// other byte itself, case-sensitive.
bool wildcardmatch(std::string_view pattern, std::string_view name);

// The directory part of pattern up to its last separator, the separator included ("" when there
// is none): "/" here; "/", "\" or a drive's ":" on Windows.
std::string searchdirectory(const std::string& pattern);

// The names (without directory) of the regular files, or links to regular files, in the
// directory that pattern's part up to its last "/" names ("." when there is none), whose names
// match pattern's last component; sorted by byte order. Empty when the directory cannot be read.
std::vector<std::string> findfiles(const std::string& pattern);

} // namespace pckx
