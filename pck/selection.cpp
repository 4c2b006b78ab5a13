#include "pck/selection.h"

#include "platform/globmatch.h"

tselection::tselection(const std::vector<std::string>& patterns) {
  for (std::string pattern : patterns) {
    size_t first = pattern.find_first_not_of('/');
    size_t last = pattern.find_last_not_of('/');
    if (first != std::string::npos) {
      patterns_.push_back(pattern.substr(first, last - first + 1));
    }
  }
}

bool tselection::matches(const std::string& local) const {
  for (const std::string& pattern : patterns_) {
    if (globmatch(pattern, local)) {
      return true;
    }
  }
  return false;
}

bool tselection::selects(const std::string& local, bool isdir) {
  if (all()) {
    return true;
  }
  if (!selecteddir_.empty() && local.starts_with(selecteddir_)) {
    return true;
  }
  selecteddir_.clear();
  bool selected = matches(local);
  if (selected && isdir) {
    selecteddir_ = local + "/";
  }
  return selected;
}

bool tselection::selectsanywhere(const std::string& local) const {
  if (all()) {
    return true;
  }
  for (size_t slash = local.find('/'); slash != std::string::npos;
       slash = local.find('/', slash + 1)) {
    if (matches(local.substr(0, slash))) {
      return true;
    }
  }
  return matches(local);
}
