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

#include "extraction/failures.h"

namespace pckx {

// Longest child path, in bytes.
inline constexpr size_t maxchildpath = 255;

// The local path of a child path.
std::string tolocalpath(const std::string& childpath);

// Whether a local path could reach outside the output directory.
bool isunsafepath(const std::string& localpath);

// Why the entry at child (local path local) may not be written, or nothing when it may.
std::optional<tfailure> refusal(const std::string& child, const std::string& local);

} // namespace pckx
