// Which entries the patterns of list and extract select, matched against local paths.
#pragma once

#include <string>
#include <vector>

// An entry is selected when its path matches one of the patterns (platform/globmatch.h), or when
// it lies below a directory whose path does; no patterns select everything. An entry is
// excluded, whatever the patterns say, when its path or a directory above it matches one of the
// excludes. Leading "./" and slashes at the start and end of a pattern or an exclude are dropped,
// so "./data/", "data/" and "data" all name the directory.
class tselection {
public:
  explicit tselection(const std::vector<std::string>& patterns,
                      const std::vector<std::string>& excludes = {});
  // Every entry is selected: no patterns and no excludes.
  bool all() const { return patterns_.empty() && excludes_.empty(); }
  // For entries in the order of the walk (a directory before its members): whether the entry
  // at local is selected. Notes which patterns matched.
  bool selects(const std::string& local, bool isdir);
  // Whether the entry at local is selected, for paths in any order.
  bool selectsanywhere(const std::string& local) const;
  // The patterns (as given) that selects has found no match for.
  std::vector<std::string> unmatched() const;
  // The excludes (as given) that have matched nothing so far.
  std::vector<std::string> unusedexcludes() const;

private:
  // Whether a pattern matches local; notes the patterns that do.
  bool matches(const std::string& local);
  // Whether an exclude matches local or a directory above it; notes the excludes that do.
  bool excluded(const std::string& local) const;

  std::vector<std::string> given_;
  std::vector<std::string> patterns_;
  std::vector<bool> matched_;
  size_t unmatchedcount_ = 0;
  std::string selecteddir_; // with a trailing "/": the last directory met that matched
  std::vector<std::string> givenexcludes_;
  std::vector<std::string> excludes_;
  mutable std::vector<bool> excludeused_;
};

// A pattern or exclude as matched: without leading "./" and without slashes at either end.
std::string normalpattern(const std::string& pattern);
