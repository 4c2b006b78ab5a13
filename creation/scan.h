// The scan of what a new archive holds: the files under the paths given, with their names in the
// archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/filetree.h"

using namespace pckx;

struct tcreatefile {
  std::string name; // in the archive: relative to the base directory, "/" between components
  std::string path; // on disk
  int64_t size = 0;
};

// A path that stands in the way of an archive that extracts to the tree it was made from.
struct tcreaterefusal {
  std::string path;
  std::string reason;
};

struct tcreatescan {
  std::vector<tcreatefile> files; // sorted by name in byte order, each name once
  std::vector<tcreaterefusal> refusals;
  std::vector<tcreaterefusal> warnings;    // what was left out, and why
  std::vector<std::string> unusedexcludes; // the excludes (as given) that left nothing out
};

struct tcreatescanoptions {
  std::string base = ".";               // names are relative to this directory
  std::vector<std::string> excludes;    // patterns of names or of last components; a leading "./"
                                        // and slashes at either end are dropped
  std::optional<tfileidentity> archive; // the file being replaced: never added
  // The archive's directory and the stem of its temporary names (".NAME."): a file there named
  // the stem and six characters was left by a run of pck create that was cut short.
  std::optional<tfileidentity> archivedirectory;
  std::string temporarystem;
  bool onefilesystem = false; // no directory on another file system than its PATH
  bool nofollow = false;      // symbolic links left out
};

// Scans each of paths (relative to the base directory or absolute): regular files, directories
// recursively, symbolic links followed unless nofollow. A directory reached through links is
// scanned under each path that reaches it, as the user sees the tree; only a link to a
// directory that holds it (a loop) is cut, and one into /proc, /sys or /dev is not followed. Every
// file or directory that cannot be read is a refusal; what is left out is a warning.
tcreatescan scantree(const std::vector<std::string>& paths, const tcreatescanoptions& options);

// Whether name is excluded by pattern: a pattern with a "/" is matched against the whole name,
// one without against the name's last component ("*", "?" and "[...]" as in the shell).
bool excludedby(const std::string& pattern, const std::string& name);
