// The checks of a new archive: the names and sizes that would not come back the same from the
// archive, each with the reason and what the user can do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "creation/scan.h"
#include "extraction/pathrules.h"
#include "format/writer.h"

using namespace pckx;

// Longest name that extraction writes: the name behind the "/" of its child path.
inline constexpr size_t maxextractedname = maxchildpath - 1;

// The paths of the directories that the files' names imply, sorted, as views into the names.
std::vector<std::string_view> directoriesof(const std::vector<tcreatefile>& files);

// The refusals for files (names and sizes), with the writer's findings for entries, whose
// indexes are those of files; base is the directory the names are relative to.
std::vector<tcreaterefusal> checkfiles(const std::vector<tcreatefile>& files,
                                       const std::string& base,
                                       const std::vector<tpckwriteentry>& entries,
                                       const tpckwriteoptions& options);

// The refusals found before (the scan's) with those of checkfiles, in byte order of path.
std::vector<tcreaterefusal> checkcreate(std::vector<tcreaterefusal> before,
                                        const std::vector<tcreatefile>& files,
                                        const std::string& base,
                                        const std::vector<tpckwriteentry>& entries,
                                        const tpckwriteoptions& options);

// How a name shows in a message: as pck shows paths, and where it is not UTF-8, every byte
// beyond ASCII as \xhh.
std::string shownname(const std::string& name);
