// pck extract: an archive, or the entries matching patterns, unpacked below a directory.
#pragma once

#include "pck/command.h"

#include <string>
#include <vector>

struct textractoptions {
  treadoptions read;
  std::string archive;
  std::vector<std::string> patterns;
  std::string directory; // empty: the current directory
  bool keepexisting = false;
  bool quiet = false;
  bool verbose = false;
  bool tostdout = false; // the data of the selected entries to standard output, no files
  int32_t strip = 0;     // leading path components dropped
};

int runextract(const textractoptions& options);
