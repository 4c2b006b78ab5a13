// Text as pck shows it to people: paths with control characters escaped, sizes and durations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A path (UTF-8) with every control character escaped, so that a hostile name cannot move the
// cursor or hide itself: "\\" for a backslash, "\n", "\t", ... for the common ones, "\xNN" for
// the other C0 controls and DEL, "\u0080" to "\u009F" for the C1 controls.
std::string shownpath(std::string_view path);
// The same, appended to out.
void appendshownpath(std::string& out, std::string_view path);

// A byte count for people: "512 B", "1.5 KiB", "12.0 MiB", ...
std::string shownbytes(int64_t bytes);

// A duration in whole seconds: "0:07", "12:34", "1:02:03".
std::string shownduration(int64_t seconds);
