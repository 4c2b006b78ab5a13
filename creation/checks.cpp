/*
 * Gathers the reasons why a set of files should not go into an archive, without stopping at the
 * first. checkcreate takes the refusals found earlier, adds those of checkfiles and sorts them all
 * by path. checkfiles looks at each name alone, then at directories that clash by case, and last
 * turns the findings of checkpckentries into refusals with advice. The files and entries must run
 * in parallel, since a finding's index is used to pick the file it names.
 */
#include "creation/checks.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "extraction/shown.h"
#include "platform/codepage.h"

using namespace pckx;

namespace {

// Converts the name to wide characters and back; bytes that the conversion cannot carry come out
// changed, so the comparison fails.
bool comesbackthesame(const std::string& name) {
  return widetoansi(ansitowide(name)) == name;
}

// The refusals of one name on its own.
void checkname(const tcreatefile& file, std::vector<tcreaterefusal>& refusals) {
  // The tests are independent of each other, so one name can collect up to three refusals.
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

} // namespace

std::vector<std::string_view> directoriesof(const std::vector<tcreatefile>& files) {
  // Views into the names: names share most of their directories, and a copy of each would cost
  // more than the whole check.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> directories;
  for (const tcreatefile& file : files) {
    // The substr of a view is again a view into file.name; on the std::string itself it would make
    // a temporary, and the stored views would dangle. The results thus hold only while files and
    // its names stay unchanged.
    const std::string_view name = file.name;
    // Cuts the name at each "/": "a/b/c.txt" gives "a" and "a/b", and a name without "/" gives
    // nothing. seen lets each directory into the list once, however many files lie below it.
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1)) {
      if (seen.insert(name.substr(0, slash)).second) {
        directories.push_back(name.substr(0, slash));
      }
    }
  }
  std::sort(directories.begin(), directories.end());
  return directories;
}

namespace {

// Directories whose path differs only in the case of ASCII letters from another directory's or
// a file's path: extraction finds directories without regard to that case, so their files
// would come out of one of them.
void checkcase(const std::vector<tcreatefile>& files, const std::string& base,
               std::vector<tcreaterefusal>& refusals) {
  std::vector<std::string_view> directories = directoriesof(files);
  // Folded path to the paths that fold to it: the directories first, then files that fold
  // like one of them.
  std::unordered_map<std::string, std::vector<std::string>> byfolded;
  for (std::string_view directory : directories) {
    // The "/" at the end tells a directory from a file in the messages, and keeps the two apart
    // when duplicates are removed below.
    byfolded[asciilower(std::string(directory))].push_back(std::string(directory) + "/");
  }
  for (const tcreatefile& file : files) {
    // Only keys made by directories are looked up, so "A.txt" and "a.txt" do not clash here unless
    // a directory folds to the same path.
    auto found = byfolded.find(asciilower(file.name));
    if (found != byfolded.end()) {
      found->second.push_back(file.name);
    }
  }
  std::vector<std::vector<std::string>> clashes;
  for (auto& [folded, paths] : byfolded) {
    std::sort(paths.begin(), paths.end());
    // A file name given twice would otherwise be listed and refused twice.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // "Docs/a" and "docs/b" put "Docs/" and "docs/" under the key "docs", which makes a clash; a
    // directory alone under its key does not.
    if (paths.size() >= 2) {
      clashes.push_back(std::move(paths));
    }
  }
  // The map yields its keys in no fixed order; sorting makes the refusals come out the same on
  // each run.
  std::sort(clashes.begin(), clashes.end());
  for (const std::vector<std::string>& paths : clashes) {
    std::string others;
    for (const std::string& path : paths) {
      others += (others.empty() ? "" : ", ") + shownname(path);
    }
    // Each path of a clash gets its own refusal, and the text lists the whole group, the path
    // itself included.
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

// The advice begins with "; " because it is appended to the problem's text; problems without
// advice add nothing.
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
  // The unsigned type matters: where char is signed, a byte beyond ASCII would be negative and
  // never reach 0x80. Valid characters beyond ASCII in such a name are shown as values too.
  for (unsigned char byte : shown) {
    if (byte >= 0x80) {
      // Room for the backslash, the "x", two digits and the closing '\0'.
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
    // A finding whose index lies past the files belongs to none of them and is reported under
    // "archive".
    std::string path = found.index < files.size() ? files[found.index].path : "archive";
    refusals.push_back(
        {path, pckproblemtexts[static_cast<size_t>(found.problem)] + findingadvice(found.problem)});
  }
  return refusals;
}

std::vector<tcreaterefusal> checkcreate(std::vector<tcreaterefusal> before,
                                        const std::vector<tcreatefile>& files,
                                        const std::string& base,
                                        const std::vector<tpckwriteentry>& entries,
                                        const tpckwriteoptions& options) {
  std::vector<tcreaterefusal> refusals = std::move(before);
  // The loop keeps the returned vector alive until it ends, so its elements can be moved out.
  for (tcreaterefusal& refusal : checkfiles(files, base, entries, options)) {
    refusals.push_back(std::move(refusal));
  }
  // A stable sort keeps refusals of the same path in the order they were found: those passed in
  // first, then those on the name, on case and from the writer.
  std::stable_sort(
      refusals.begin(), refusals.end(),
      [](const tcreaterefusal& a, const tcreaterefusal& b) { return a.path < b.path; });
  return refusals;
}
