// pck cat: the data of entries to standard output, byte for byte, in the order asked; and the
// same for extract --to-stdout.
#pragma once

#include <string>
#include <vector>

#include "extraction/placement.h"
#include "pck/archive.h"
#include "pck/command.h"

struct tcatoptions {
  treadoptions read;
  std::string archive;
  std::vector<std::string> paths;
};

int runcat(const tcatoptions& options);

// Writes the data of each entry in places (entries of archive's extraction order) to standard
// output. A refused or failing entry gets "pck: ARCHIVE: PATH: reason" on standard error after
// what was read of it; the number of those. A broken pipe ends the program quietly, with exit code
// 141 as a program killed by SIGPIPE has.
int64_t writeentries(const tarchive& archive, const std::vector<const tplaced*>& places);
