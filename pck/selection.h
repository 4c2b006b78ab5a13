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
  // at local is selected.
  bool selects(const std::string& local, bool isdir);
  // The same for any path, in any order.
  bool selectsanywhere(const std::string& local) const;

private:
  bool matches(const std::string& local) const;

  std::vector<std::string> patterns_;
  std::string selecteddir_; // with a trailing "/": the last directory met that matched
};
