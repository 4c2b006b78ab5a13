// Running pck create and extracting what it made, for the tests of pck create.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/scratch.h"

// pck with args in cwd.
inline tcommandresult runpck(const std::vector<std::string>& args, const std::string& cwd) {
  return runcommand(PCK_PATH, args, cwd);
}

// The tree below root as paths and contents: directories with a trailing "/" and no content.
inline std::vector<std::pair<std::string, std::string>> treecontents(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> tree;
  for (const std::string& path : listtree(root)) {
    tree.emplace_back(path, path.ends_with("/") ? "" : readfile(root + "/" + path));
  }
  return tree;
}

// Extracts archive with pckextract into a fresh directory out; its exit code.
inline int extractwithpckextract(const std::string& archive, const std::string& out) {
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  return runprocess(PCKEXTRACT_PATH, {"-quiet", archive}, out).exitcode;
}
