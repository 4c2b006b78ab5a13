// Which entries the patterns of list and extract select, matched against local paths.
#pragma once

#include <string>
#include <vector>

// An entry is selected when its path matches one of the patterns (platform/globmatch.h), or when
// it lies below a directory whose path does; no patterns select everything. Slashes at the
// start and end of a pattern are dropped, so "data/" and "data" both name the directory.
class tselection {
public:
  explicit tselection(const std::vector<std::string>& patterns);
  bool all() const { return patterns_.empty(); }
  // For entries in the order of the walk (a directory before its members): whether the entry
  // at local is selected. Notes which patterns matched.
  bool selects(const std::string& local, bool isdir);
  // Whether the entry at local is selected, for paths in any order.
  bool selectsanywhere(const std::string& local) const;
  // The patterns (as given) that selects has found no match for.
  std::vector<std::string> unmatched() const;

private:
  // Whether a pattern matches local; notes the patterns that do.
  bool matches(const std::string& local);

  std::vector<std::string> given_;
  std::vector<std::string> patterns_;
  std::vector<bool> matched_;
  size_t unmatchedcount_ = 0;
  std::string selecteddir_; // with a trailing "/": the last directory met that matched
};

// Reports each pattern of selection that matched nothing ("pck: PATTERN: matches no entry");
// whether there was one.
bool reportunmatched(const tselection& selection);
