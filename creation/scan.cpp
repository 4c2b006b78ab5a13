/*
 * Walks the paths given and collects the regular files beneath them, with refusals for what cannot
 * be read and warnings for what is left out. A path is first turned into a name relative to the
 * base directory, then visited; a visit to a directory lists it and visits its members in turn,
 * handing back the number of files added. The directories and links on the way down are kept in
 * the scanner, which uses them to cut loops. Once the paths are done, the results are sorted and
 * freed of duplicates.
 */
#include "creation/scan.h"

#include <algorithm>

#include "extraction/selection.h"
#include "platform/globmatch.h"

using namespace pckx;

namespace {

// Joins paths on disk and paths shown to the user. "." adds nothing, so "." and "a" give "a",
// while "/" and "a" give "/a" without a doubled slash.
std::string joinpath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") {
    return name;
  }
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Joins names in the archive, where an empty parent is the base directory itself: its members get
// no "/" in front.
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

// Keeps references to the options and to the result, so both must outlive it. ancestors_ and
// links_ describe the way down to the directory being scanned, and each descent undoes its own
// changes to them before the next path starts.
class tscanner {
public:
  tscanner(const tcreatescanoptions& options, tcreatescan& scan) : options_(options), scan_(scan) {
    for (const std::string& exclude : options.excludes) {
      excludes_.push_back(normalpattern(exclude));
    }
    // excludes_, excludeused_ and options_.excludes run in parallel: index i is the same pattern
    // in all three, which lets an unused one be reported as it was given.
    excludeused_.assign(excludes_.size(), false);
  }

  // The excludes (as given) that left nothing out.
  std::vector<std::string> unusedexcludes() const {
    std::vector<std::string> unused;
    for (size_t i = 0; i < excludes_.size(); ++i) {
      if (!excludeused_[i]) {
        unused.push_back(options_.excludes[i]);
      }
    }
    return unused;
  }

  void addpath(const std::string& given);

private:
  // Visits the file at path with the archive name name; the number of files added.
  size_t visit(const std::string& path, const std::string& name, const std::string& shown);
  size_t descend(const std::string& path, const std::string& name, const std::string& shown,
                 const tfileidentity& identity);
  // Whether the directory at path, reached through a link (its own or one above it), is to be
  // left out, after a warning.
  bool leftoutlink(const std::string& path, const std::string& shown, const tfileidentity& identity,
                   bool link);
  bool istemporary(const tfileidentity& directory, const std::string& member) const;
  bool excluded(const std::string& name) {
    bool any = false;
    // Goes on after the first match, so that every pattern that fits is marked as used; stopping
    // early would report a pattern as unused merely because another one came before it.
    for (size_t i = 0; i < excludes_.size(); ++i) {
      if (excludedby(excludes_[i], name)) {
        excludeused_[i] = true;
        any = true;
      }
    }
    return any;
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
  std::vector<std::string>
      excludes_; // as matched: normalised as the selections of list and extract
  std::vector<bool> excludeused_;
  std::string base_; // canonical base directory
  struct tancestor {
    tfileidentity identity;
    std::string shown;
  };
  std::vector<tancestor> ancestors_; // the directories being scanned, outermost first
  uint64_t device_ = 0;              // of the PATH being scanned
  int links_ = 0;                    // links followed to the directory being scanned
};

// Directories of the system's own making, whose files are no files of the user's tree (and
// some of which never end, or block when read).
bool issystemtree(const std::string& canonical) {
  for (const char* top : {"/proc", "/sys", "/dev"}) {
    std::string prefix(top);
    // The "/" after the prefix is part of the comparison: "/proc" and "/proc/1" match, "/process"
    // does not.
    if (canonical == prefix || canonical.compare(0, prefix.size() + 1, prefix + "/") == 0) {
      return true;
    }
  }
  return false;
}

// Resolves both the base directory and the given path to canonical form and takes what follows the
// base as the name. The base is resolved once and kept in base_ for later paths. A false result
// has already been recorded as a refusal, so the caller just returns.
bool tscanner::nameofpath(const std::string& given, std::string& name) {
  if (base_.empty()) {
    if (tsyserror err = canonicalpath(options_.base, base_)) {
      refuse(options_.base, err.text());
      return false;
    }
  }
  std::string path = given;
  // Trailing slashes would leave the last component empty; "/" alone keeps its own.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  std::string full = !path.empty() && path[0] == '/' ? path : joinpath(options_.base, path);
  // The last component stays as given, so that a link given by name is added under its own
  // name; everything above it is resolved.
  size_t slash = full.rfind('/');
  std::string last = slash == std::string::npos ? full : full.substr(slash + 1);
  // For "/etc" the slash is at 0, and the minimum length of 1 keeps "/" as the parent instead of
  // an empty string.
  std::string parent =
      slash == std::string::npos ? "." : full.substr(0, std::max<size_t>(slash, 1));
  std::string resolved;
  // These components are no names of their own to keep, so the whole path is resolved: "sub/.."
  // becomes the directory that holds sub.
  if (last.empty() || last == "." || last == "..") {
    if (tsyserror err = canonicalpath(full, resolved)) {
      refuse(given, err.text());
      return false;
    }
  } else {
    if (tsyserror err = canonicalpath(parent, resolved)) {
      refuse(given, err.text());
      return false;
    }
    resolved = resolved == "/" ? "/" + last : resolved + "/" + last;
  }
  if (resolved == base_) {
    name.clear();
    return true;
  }
  // The prefix ends in "/", so that a base of "/home/a" does not take in "/home/ab". With that
  // base, "/home/a/b/c" gets the name "b/c".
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
  // Built again from the base and the name, so that different spellings of one path, such as "a"
  // and "sub/../a", lead to the same path on disk.
  std::string path = name.empty() ? options_.base : joinpath(options_.base, name);
  tfilestatus status;
  // Follows a link, so device_ is that of its target: a PATH that links to another file system is
  // scanned there even with onefilesystem. A given link that leads nowhere is refused here, while
  // one met inside a directory only draws a warning in visit.
  if (tsyserror err = filestatus(path, true, status)) {
    refuse(given, err.text());
    return;
  }
  device_ = status.identity.device;
  visit(path, name, given);
}

bool tscanner::leftoutlink(const std::string& path, const std::string& shown,
                           const tfileidentity& identity, bool link) {
  // Compares identities, not paths, since a link gives the same directory a new path on every
  // round.
  for (const tancestor& ancestor : ancestors_) {
    if (ancestor.identity == identity) {
      warn(shown, "a symbolic link to " + ancestor.shown +
                      ", a directory that holds it; not followed (it would never end)");
      return true;
    }
  }
  std::string canonical;
  // A path that cannot be resolved is not left out here; reading it later reports the error.
  if (!canonicalpath(path, canonical) && issystemtree(canonical)) {
    // The top directory is cut from the canonical path up to its second slash: "/proc/1/fd" gives
    // "/proc", and "/proc" itself stays whole.
    warn(shown, (link ? "a symbolic link into " + canonical
                      : canonical + ", reached through a symbolic link") +
                    "; not followed (" + canonical.substr(0, canonical.find('/', 1)) +
                    " holds the system's files)");
    return true;
  }
  return false;
}

// Matches on directory identity, stem and exact length: with the stem ".a.pck." of 7 characters,
// ".a.pck.Xy12ab" fits with 13, and a longer or shorter name is treated as a file like others.
bool tscanner::istemporary(const tfileidentity& directory, const std::string& member) const {
  const std::string& stem = options_.temporarystem;
  return options_.archivedirectory && directory == *options_.archivedirectory && !stem.empty() &&
         member.size() == stem.size() + 6 && member.compare(0, stem.size(), stem) == 0;
}

size_t tscanner::visit(const std::string& path, const std::string& name, const std::string& shown) {
  // Excludes come before any look at the file, so an excluded path that cannot be read causes no
  // refusal. The base directory has an empty name and cannot be excluded.
  if (!name.empty() && excluded(name)) {
    return 0;
  }
  tfilestatus status;
  if (tsyserror err = filestatus(path, false, status)) {
    refuse(shown, err.text());
    return 0;
  }
  // Must be noted before the next call, which overwrites status with that of the link's target.
  // From there on kind, identity and size are the target's.
  bool link = status.kind == tfilekind::symlink;
  if (link && options_.nofollow) {
    warn(shown, "a symbolic link; left out (--no-follow)");
    return 0;
  }
  if (link && filestatus(path, true, status)) {
    warn(shown, "a symbolic link that leads nowhere; skipped");
    return 0;
  }
  switch (status.kind) {
  case tfilekind::regular:
    // Compared by identity, so the archive is also recognised under another path or through a
    // link.
    if (options_.archive && status.identity == *options_.archive) {
      warn(shown, "the archive being written; skipped");
      return 0;
    }
    if (tsyserror err = readable(path)) {
      refuse(shown, err.text());
      return 0;
    }
    scan_.files.push_back({name, path, status.size});
    return 1;
  case tfilekind::directory: {
    // Only directories reached through a link are checked: a system directory given plainly as a
    // PATH is scanned. links_ covers those below a link, which are no links themselves.
    if ((link || links_ > 0) && leftoutlink(path, shown, status.identity, link)) {
      return 0;
    }
    if (options_.onefilesystem && status.identity.device != device_) {
      warn(shown, "on another file system; left out (--one-file-system)");
      return 0;
    }
    // Raised only while the directory under the link is scanned, so that its siblings are not
    // taken as reached through a link.
    links_ += link ? 1 : 0;
    size_t added = descend(path, name, shown, status.identity);
    links_ -= link ? 1 : 0;
    return added;
  }
  default:
    warn(shown, kindtext(status.kind));
    return 0;
  }
}

size_t tscanner::descend(const std::string& path, const std::string& name, const std::string& shown,
                         const tfileidentity& identity) {
  for (const tancestor& ancestor : ancestors_) {
    if (ancestor.identity == identity) {
      return 0; // reached again without a link of its own: a mount inside itself
    }
  }
  std::vector<std::string> members;
  if (tsyserror err = listdirectory(path, members)) {
    refuse(shown, err.text());
    return 0;
  }
  // Sorted so that the order of warnings and refusals does not depend on the order in which the
  // file system lists members.
  std::sort(members.begin(), members.end());
  ancestors_.push_back({identity, shown});
  size_t added = 0;
  for (const std::string& member : members) {
    if (istemporary(identity, member)) {
      warn(joinpath(shown, member), "a temporary file of pck create, left by a run that was cut "
                                    "short; skipped");
      continue;
    }
    std::string membername = joinname(name, member);
    added += visit(joinpath(path, member), membername, joinpath(shown, member));
  }
  // Only directories on the way down count as ancestors, so two links side by side to one
  // directory are both scanned.
  ancestors_.pop_back();
  // Counts files, not members: a directory whose files were all excluded is reported too, and if a
  // holds only an empty b, both are.
  if (added == 0) {
    warn(shown, "an empty directory; not in the archive (archives hold files only)");
  }
  return added;
}

} // namespace

bool excludedby(const std::string& pattern, const std::string& name) {
  if (pattern.find('/') != std::string::npos) {
    return globmatch(pattern, name);
  }
  size_t slash = name.rfind('/');
  // For "src/a.o" the pattern "*.o" is matched against "a.o" only.
  return globmatch(pattern, slash == std::string::npos ? name : name.substr(slash + 1));
}

tcreatescan scantree(const std::vector<std::string>& paths, const tcreatescanoptions& options) {
  tcreatescan scan;
  tscanner scanner(options, scan);
  for (const std::string& path : paths) {
    scanner.addpath(path);
  }
  // Asked for only after the last path, since any of them may still put an exclude to use.
  scan.unusedexcludes = scanner.unusedexcludes();
  // Brings equal names together, as unique drops only neighbours. Being stable, it keeps the file
  // found first for a name reached twice.
  std::stable_sort(scan.files.begin(), scan.files.end(),
                   [](const tcreatefile& a, const tcreatefile& b) { return a.name < b.name; });
  scan.files.erase(
      std::unique(scan.files.begin(), scan.files.end(),
                  [](const tcreatefile& a, const tcreatefile& b) { return a.name == b.name; }),
      scan.files.end());
  // A path given twice (as a PATH and inside another) is scanned twice.
  for (std::vector<tcreaterefusal>* found : {&scan.refusals, &scan.warnings}) {
    // Keeps the first of equal items and the order in which they were found; one path with two
    // different reasons stays twice.
    std::vector<tcreaterefusal> once;
    for (tcreaterefusal& item : *found) {
      if (std::none_of(once.begin(), once.end(), [&](const tcreaterefusal& seen) {
            return seen.path == item.path && seen.reason == item.reason;
          })) {
        once.push_back(std::move(item));
      }
    }
    found->swap(once);
  }
  return scan;
}
