// pck create: an archive of the files under the paths given, which extracts to exactly the tree
// it was made from, or nothing and the paths that stand in the way.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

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

// The options that choose what is packed and how, shared by create and update: -C, -0 to -9
// and --level (levelhelp), --store (storehelp). --layout follows, each command's own.
void addpackingoptions(CLI::App* sub, std::string& directory, int& level, bool& store,
                       const std::string& levelhelp, const std::string& storehelp);
// --exclude and --threads, which follow --layout.
void addexcludeandthreads(CLI::App* sub, std::vector<std::string>& excludes, unsigned& threads);
