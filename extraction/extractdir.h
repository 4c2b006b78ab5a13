// The extraction walk as pckextract runs it: a line per file on the console, failures counted
// over the whole run, simulation and quiet modes.
#pragma once

#include <cstdint>
#include <string>

#include "diraccess/Unitdiraccess.h"
#include "extraction/output.h"

namespace pckx {

struct trunstate {
  bool quiet = false;    // no per-file lines and no summary
  bool simulate = false; // nothing written, every file still read to its end
  int32_t failures = 0;  // files of the whole run that failed
};

// Walks the directory at path (the empty path for the root) depth first: makes its directories
// and writes its files through output (nothing when simulating), prints the local path of each
// file before it is opened and, on the same line, "    FAILED: " and the reason when it fails.
// Errors of reads, writes and the console are not caught: they end the run mid-line.
void extractdir(tdiraccessbase& archive, const std::u16string& path, trunstate& run,
                toutputside& output);

} // namespace pckx
