/*
 * Walks the given paths and collects the regular files beneath them, each with its archive name,
 * its path on disk and its size. Each given path is first turned into a name relative to the
 * resolved base directory, then visited, and visiting and descending call each other down the
 * tree. Problems are gathered as refusals or warnings in the result instead of ending the walk, so
 * one scan reports them all. Directories are remembered by identity, which ends symbolic link
 * cycles. The files are sorted and freed of duplicates only after the last path.
 */
#include "pck/createscan.h"

#include <algorithm>
#include <map>

#include "platform/globmatch.h"

using namespace pckx;

namespace {

// Leaves out a "." base, so paths stay as short as the user would write them: "." and "data" give
// "data", "out" and "data" give "out/data". A directory ending in "/" gets no second one.
std::string joinpath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") {
    return name;
  }
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string joinname(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

const char* kindtext(tfilekind kind) {
  switch (kind) {
  case tfilekind::fifo:
    return "a fifo; skipped (archives hold regular files only)";
  case tfilekind::socket:
    return "a socket; skipped (archives hold regular files only)";
  default:
    return "a device; skipped (archives hold regular files only)";
  }
}

// Holds the state of one scan. The options and the result are kept by reference, so both must
// outlive the scanner.
class tscanner {
public:
  tscanner(const tcreatescanoptions& options, tcreatescan& scan) : options_(options), scan_(scan) {}

  void addpath(const std::string& given);

private:
  // Visits the file at path with the archive name name; the number of files added.
  size_t visit(const std::string& path, const std::string& name, const std::string& shown);
  size_t descend(const std::string& path, const std::string& name, const std::string& shown,
                 const tfileidentity& identity);
  bool excluded(const std::string& name) const {
    return std::any_of(options_.excludes.begin(), options_.excludes.end(),
                       [&](const std::string& pattern) { return excludedby(pattern, name); });
  }
  void refuse(const std::string& path, std::string reason) {
    scan_.refusals.push_back({path, std::move(reason)});
  }
  void warn(const std::string& path, std::string reason) {
    scan_.warnings.push_back({path, std::move(reason)});
  }
  // The archive name of a path given on the command line; false when it has none.
  bool nameofpath(const std::string& given, std::string& name);

  const tcreatescanoptions& options_;
  tcreatescan& scan_;
  std::string base_; // canonical base directory
  struct twalked {
    std::string name; // walked as
    size_t added = 0;
  };
  // Keyed by file identity, not by path, so a directory is recognised when a symbolic link leads
  // to it again.
  std::map<tfileidentity, twalked> descended_;
};

// Resolves the path and strips the resolved base from its front, so that different spellings of
// one path give the same name. With the base at /work, "data/../data/x" becomes /work/data/x and
// the name "data/x". The base itself gives an empty name and still succeeds.
bool tscanner::nameofpath(const std::string& given, std::string& name) {
  if (base_.empty()) {
    if (int err = canonicalpath(options_.base, base_)) {
      refuse(options_.base, systemerrortext(err));
      return false;
    }
  }
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  std::string full = !path.empty() && path[0] == '/' ? path : joinpath(options_.base, path);
  // The last component stays as given, so that a link given by name is added under its own
  // name; everything above it is resolved.
  size_t slash = full.rfind('/');
  std::string last = slash == std::string::npos ? full : full.substr(slash + 1);
  // For a path directly under the root, such as "/etc", the slash is at 0; taking at least one
  // character makes the parent "/" and not an empty string.
  std::string parent =
      slash == std::string::npos ? "." : full.substr(0, std::max<size_t>(slash, 1));
  std::string resolved;
  // These are no names of their own, so the whole path is resolved: "data/.." has to become the
  // directory it stands for.
  if (last.empty() || last == "." || last == "..") {
    if (int err = canonicalpath(full, resolved)) {
      refuse(given, systemerrortext(err));
      return false;
    }
  } else {
    if (int err = canonicalpath(parent, resolved)) {
      refuse(given, systemerrortext(err));
      return false;
    }
    resolved = resolved == "/" ? "/" + last : resolved + "/" + last;
  }
  if (resolved == base_) {
    name.clear();
    return true;
  }
  // The closing "/" keeps a sibling out: /work2/a begins with /work but not with /work/.
  const std::string prefix = base_ == "/" ? "/" : base_ + "/";
  if (resolved.compare(0, prefix.size(), prefix) != 0) {
    refuse(given, "lies outside " +
                      (options_.base == "." ? std::string("the current directory")
                                            : "the directory " + options_.base) +
                      ", so it has no name in the archive; give a path inside it, or a base "
                      "directory that holds it with -C");
    return false;
  }
  name = resolved.substr(prefix.size());
  return true;
}

void tscanner::addpath(const std::string& given) {
  std::string name;
  if (!nameofpath(given, name)) {
    return;
  }
  std::string path = name.empty() ? options_.base : joinpath(options_.base, name);
  tfilestatus status;
  // Links are followed here, so a given path that is missing or a dangling link is refused, while
  // a dangling link met inside a directory only gets a warning in visit.
  if (int err = filestatus(path, true, status)) {
    refuse(given, systemerrortext(err));
    return;
  }
  visit(path, name, given);
}

size_t tscanner::visit(const std::string& path, const std::string& name, const std::string& shown) {
  // Tested before the file is looked at, so an excluded directory is never listed and everything
  // below it stays out as well. The base directory has an empty name and is not tested.
  if (!name.empty() && excluded(name)) {
    return 0;
  }
  tfilestatus status;
  if (int err = filestatus(path, false, status)) {
    refuse(shown, systemerrortext(err));
    return 0;
  }
  if (status.kind == tfilekind::symlink) {
    // The second call replaces the link's status with its target's, so a link to a file is added
    // under the link's name with the target's size.
    if (filestatus(path, true, status) != 0) {
      warn(shown, "a symbolic link that leads nowhere; skipped");
      return 0;
    }
  }
  switch (status.kind) {
  case tfilekind::regular:
    // Compared by identity, so the archive is recognised under another path or through a link too.
    if (options_.archive && status.identity == *options_.archive) {
      warn(shown, "the archive being written; skipped");
      return 0;
    }
    scan_.files.push_back({name, path, status.size});
    return 1;
  case tfilekind::directory:
    return descend(path, name, shown, status.identity);
  default:
    warn(shown, kindtext(status.kind));
    return 0;
  }
}

size_t tscanner::descend(const std::string& path, const std::string& name, const std::string& shown,
                         const tfileidentity& identity) {
  // The entry is made before the members are visited. A link back to a directory still being
  // walked therefore finds it here, under another name, and the recursion stops.
  auto [walked, first] = descended_.emplace(identity, twalked{name});
  if (!first) {
    if (walked->second.name != name) {
      warn(shown, "the directory " + (walked->second.name.empty() ? "." : walked->second.name) +
                      " again (through a symbolic link); not added twice");
      return 0;
    }
    return walked->second.added; // given twice, as a path and inside another
  }
  std::vector<std::string> members;
  if (int err = listdirectory(path, members)) {
    refuse(shown, systemerrortext(err));
    return 0;
  }
  // Sorted so that the order of the walk, and with it the order of warnings, does not depend on
  // the file system.
  std::sort(members.begin(), members.end());
  size_t added = 0;
  for (const std::string& member : members) {
    std::string membername = joinname(name, member);
    added += visit(joinpath(path, member), membername, joinpath(shown, member));
  }
  // Kept for a directory that is met again under the same name: with "data/sub" and "data" given,
  // the walk of data gets the count of sub from here and does not take it for empty.
  descended_[identity].added = added;
  if (added == 0) {
    warn(shown, "an empty directory; not in the archive (archives hold files only)");
  }
  return added;
}

} // namespace

// A pattern with a "/" is matched against the whole name, one without against the last component
// only: "*.tmp" is tried on "b.tmp" for the name "a/b.tmp".
bool excludedby(const std::string& pattern, const std::string& name) {
  if (pattern.find('/') != std::string::npos) {
    return globmatch(pattern, name);
  }
  size_t slash = name.rfind('/');
  return globmatch(pattern, slash == std::string::npos ? name : name.substr(slash + 1));
}

tcreatescan scantree(const std::vector<std::string>& paths, const tcreatescanoptions& options) {
  tcreatescan scan;
  tscanner scanner(options, scan);
  for (const std::string& path : paths) {
    scanner.addpath(path);
  }
  // Names compare as unsigned bytes, so "a-b" comes before "a/b" and that before "a0". Sorting
  // also brings a file that was given twice next to its copy, which std::unique needs to drop it.
  std::stable_sort(scan.files.begin(), scan.files.end(),
                   [](const tcreatefile& a, const tcreatefile& b) { return a.name < b.name; });
  scan.files.erase(
      std::unique(scan.files.begin(), scan.files.end(),
                  [](const tcreatefile& a, const tcreatefile& b) { return a.name == b.name; }),
      scan.files.end());
  return scan;
}
