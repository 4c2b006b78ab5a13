// What is at a path of the host system, and directories made with their parents.
#pragma once

#include <string>

namespace pckx {

// Whether anything is at path: a file, a directory, a symbolic link (not followed), ...
bool pathexists(const std::string& path);
// Whether path is a directory, or a symbolic link to one.
bool isdirectorypath(const std::string& path);
// The system's words for why path cannot be opened for reading ("Permission denied"), or empty
// when it can.
std::string openfailure(const std::string& path);
// Makes path and every missing directory above it; true when path is a directory at the end.
bool makedirectories(const std::string& path);

} // namespace pckx
