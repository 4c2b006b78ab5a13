// pck hash: a checksum line per file of an archive (or a directory tree), as the coreutils
// checksum tools write them, and the check of such a list against it.
#pragma once

#include <string>
#include <vector>

#include "compare/digest.h"
#include "pck/command.h"
#include "pck/sides.h"

struct thashoptions {
  std::string algorithm = "sha256";
  std::string check; // the list to check, or "" to print one
  bool quiet = false;
  std::string archive;
  std::vector<std::string> patterns;
  treadoptions read;
};

// pck hash --check: the exit code.
int runhashcheck(tside& side, const thashoptions& options);
