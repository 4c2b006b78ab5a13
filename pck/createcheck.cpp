#include "pck/createcheck.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "pck/shown.h"
#include "platform/codepage.h"

using namespace pckx;

namespace {

bool comesbackthesame(const std::string& name) {
  return widetoansi(ansitowide(name)) == name;
}

// The refusals of one name on its own.
void checkname(const tcreatefile& file, std::vector<tcreaterefusal>& refusals) {
  if (!comesbackthesame(file.name)) {
    refusals.push_back({file.path, "name is not valid UTF-8 and would come back from the archive "
                                   "as other characters; rename it"});
  }
  if (file.name.find('\\') != std::string::npos) {
    refusals.push_back({file.path, "name holds a \"\\\", which extraction takes for a "
                                   "separator; rename it"});
  }
  if (file.name.size() > maxextractedname) {
    refusals.push_back({file.path, "name of " + std::to_string(file.name.size()) +
                                       " bytes; extraction takes names of at most " +
                                       std::to_string(maxextractedname) +
                                       " bytes (the archive stores each behind a \"/\"): "
                                       "shorten it, or add it from a directory nearer to it (-C)"});
  }
}

// Directories whose path differs only in the case of ASCII letters from another directory's or
// a file's path: extraction finds directories without regard to that case, so their files
// would come out of one of them.
void checkcase(const std::vector<tcreatefile>& files, const std::string& base,
               std::vector<tcreaterefusal>& refusals) {
  std::set<std::string> directories;
  for (const tcreatefile& file : files) {
    for (size_t slash = file.name.find('/'); slash != std::string::npos;
         slash = file.name.find('/', slash + 1)) {
      directories.insert(file.name.substr(0, slash));
    }
  }
  // Folded path to the paths that fold to it: the directories first, then files that fold
  // like one of them.
  std::map<std::string, std::set<std::string>> byfolded;
  for (const std::string& directory : directories) {
    byfolded[asciilower(directory)].insert(directory + "/");
  }
  for (const tcreatefile& file : files) {
    auto found = byfolded.find(asciilower(file.name));
    if (found != byfolded.end()) {
      found->second.insert(file.name);
    }
  }
  for (const auto& [folded, paths] : byfolded) {
    if (paths.size() < 2) {
      continue;
    }
    std::string others;
    for (const std::string& path : paths) {
      others += (others.empty() ? "" : ", ") + shownname(path);
    }
    for (const std::string& path : paths) {
      refusals.push_back({base == "." ? path : base + "/" + path,
                          "differs only in the case of letters from another path in the "
                          "archive (" +
                              others +
                              "), and extraction finds directories "
                              "without regard to case; rename one of them"});
    }
  }
}

std::string findingadvice(tpckproblem problem) {
  switch (problem) {
  case tpckproblem::toomany:
    return "; make several archives";
  case tpckproblem::toolarge:
  case tpckproblem::beyondlimit:
    return "; leave it out (--exclude) or make several archives";
  case tpckproblem::firstoffset:
    return "; make several archives, or give shorter names";
  default:
    return "";
  }
}

} // namespace

std::string shownname(const std::string& name) {
  std::string shown = shownpath(name);
  if (comesbackthesame(name)) {
    return shown;
  }
  // Not UTF-8: every byte of a character beyond ASCII shows as its value.
  std::string bytes;
  for (unsigned char byte : shown) {
    if (byte >= 0x80) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      bytes += hex;
    } else {
      bytes += static_cast<char>(byte);
    }
  }
  return bytes;
}

std::vector<tcreaterefusal> checkfiles(const std::vector<tcreatefile>& files,
                                       const std::string& base,
                                       const std::vector<tpckwriteentry>& entries,
                                       const tpckwriteoptions& options) {
  std::vector<tcreaterefusal> refusals;
  for (const tcreatefile& file : files) {
    checkname(file, refusals);
  }
  checkcase(files, base, refusals);
  for (const tpckfinding& found : checkpckentries(entries, options)) {
    // Names are checked above: a name the format refuses is one extraction refuses already.
    if (found.problem == tpckproblem::namelength || found.problem == tpckproblem::firstnamelength) {
      continue;
    }
    std::string path = found.index < files.size() ? files[found.index].path : "archive";
    refusals.push_back(
        {path, pckproblemtexts[static_cast<size_t>(found.problem)] + findingadvice(found.problem)});
  }
  return refusals;
}
