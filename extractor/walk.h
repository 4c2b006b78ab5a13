// The extraction walk: an archive's tree reproduced below the current directory.
#pragma once

#include <cstdint>
#include <string>

#include "diraccess/Unitdiraccess.h"

struct trunstate {
  bool quiet = false;    // no per-file lines and no summary
  bool simulate = false; // nothing written, every file still read to its end
  int32_t failures = 0;  // files of the whole run that failed
};

// Longest child path, in bytes.
inline constexpr size_t maxchildpath = 255;
// Bytes asked of a file object per read.
inline constexpr int32_t copyblocksize = 4096;
// Bytes an output file collects before they go to disk: writes of 1 MiB were measured to copy
// markedly slower into the system's file cache than writes of 64 to 128 KiB.
inline constexpr size_t outputbuffersize = 128 * 1024;

// Walks the directory at path (the empty path for the root) depth first: creates its
// directories, writes its files, prints a line per file.
void extractdir(tdiraccessbase& archive, const std::u16string& path, trunstate& run);

// The output path of a child path: without its leading "/", relative to the current directory.
std::string tolocalpath(const std::string& childpath);

// Whether a local path could reach outside the current directory: an empty, "." or ".."
// component, or a NUL character.
bool isunsafepath(const std::string& localpath);
