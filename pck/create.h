// pck create: an archive of the files under the paths given, which extracts to exactly the tree
// it was made from, or nothing and the paths that stand in the way.
#pragma once

#include <string>
#include <vector>

struct tcreateoptions {
  std::string archive;
  std::vector<std::string> paths;
  std::string directory = "."; // names are relative to it
  int level = 6;
  bool store = false;
  int layout = 20;
  std::vector<std::string> excludes;
  bool quiet = false;
  bool verbose = false;       // each name on standard output as it is added
  bool onefilesystem = false; // stay on the file system of each PATH
  bool nofollow = false;      // leave symbolic links out
  unsigned threads = 0;       // 0: one per core
};

int runcreate(const tcreateoptions& options);
