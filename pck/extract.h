// pck extract: an archive, or the entries matching patterns, unpacked below a directory.
#pragma once

#include <string>
#include <vector>

struct textractoptions {
  std::string archive;
  std::vector<std::string> patterns;
  std::string directory; // empty: the current directory
  bool keepexisting = false;
  bool quiet = false;
  bool verbose = false;
};

int runextract(const textractoptions& options);
