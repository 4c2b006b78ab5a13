// Whether the system's file names differ in case: on Linux "README" and "readme" are two files,
// on Windows one.
#pragma once

#include <string>
#include <string_view>

namespace pckx {

#ifdef _WIN32
inline constexpr bool casefoldednames = true;
#else
inline constexpr bool casefoldednames = false;
#endif

// The form under which the system takes names as one: upper-cased as Windows compares them
// (UTF-8 in, UTF-8 out); the name itself where case counts.
std::string foldedname(std::string_view name);

} // namespace pckx
