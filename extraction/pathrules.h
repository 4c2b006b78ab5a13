// Where an entry of the archive goes and whether it may go there at all: every output stays
// below the output directory.
//
// A child path is the entry's archive path as 8-bit text ("/" and the names of the directories
// above it); its local path, the path below the output directory, is the child path without
// its leading "/". A child path longer than maxchildpath is refused whole, never cut: a cut path
// names another entry, or for an entry of a directory whose path fills the limit, the directory
// itself, and walking that would not end. A local path with an empty, "." or ".." component,
// or a NUL, is refused: "../x" or "/etc/x" would land outside, and a directory with an empty
// name would list the root again without end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "extraction/failures.h"

namespace pckx {

// Longest child path, in bytes.
inline constexpr size_t maxchildpath = 255;

// The local path of a child path.
std::string tolocalpath(const std::string& childpath);

// Whether a local path could reach outside the output directory; on Windows also where one of
// its components is a Windows hazard (windowshazard).
bool isunsafepath(const std::string& localpath);

// Whether a component (UTF-8) names no plain file on Windows: one that holds "\", ":", "*",
// "?", '"', "<", ">", "|" or a character below 0x20 ("a:b" writes a hidden stream of "a"), one
// that ends in "." or " " (the system drops them: "a." is "a"), and a reserved device name (CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9, COM and LPT followed by a
// superscript 1, 2 or 3) in any case, alone or before the first "." with trailing spaces of that
// part ignored ("nul.txt" and "CON .txt" are the device; "console", "com10" and ".con" are not).
bool windowshazard(std::string_view component);

// Why the entry at child (local path local) may not be written, or nothing when it may.
std::optional<tfailure> refusal(const std::string& child, const std::string& local);

} // namespace pckx
