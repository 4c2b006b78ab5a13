// pck create, the checks: the names and sizes that would not come back the same from the
// archive, each with the reason and what the user can do.
#pragma once

#include <string>
#include <vector>

#include "diraccess/Unitdiraccesspckwriter.h"
#include "pck/createscan.h"

// Longest name that extraction writes: it refuses paths of more than 255 bytes, the name
// behind a "/".
inline constexpr size_t maxextractedname = 254;

// The refusals for files (names and sizes), with the writer's findings for entries, whose
// indexes are those of files; base is the directory the names are relative to.
std::vector<tcreaterefusal> checkfiles(const std::vector<tcreatefile>& files,
                                       const std::string& base,
                                       const std::vector<tpckwriteentry>& entries,
                                       const tpckwriteoptions& options);

// How a name shows in a message: bytes that are not UTF-8, and control characters, as \xHH.
std::string shownname(const std::string& name);
