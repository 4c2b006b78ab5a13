/*
 * Trims the patterns once, then tells for each path whether a pattern matches it or a folder above
 * it. Calls in walk order share the remembered folder and a mark per pattern, and after the walk
 * the unmarked patterns are reported. The test for paths in any order only reads the trimmed
 * patterns.
 */
#include "pck/selection.h"

#include "pck/diagnostics.h"
#include "pck/shown.h"
#include "platform/globmatch.h"

using namespace pckx;

tselection::tselection(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    // given_, patterns_ and matched_ run in parallel, so one index serves all three. "/data/" is
    // kept as "data"; a pattern of slashes alone becomes an empty one but still counts, so all()
    // stays false.
    size_t first = pattern.find_first_not_of('/');
    size_t last = pattern.find_last_not_of('/');
    given_.push_back(pattern);
    patterns_.push_back(first == std::string::npos ? "" : pattern.substr(first, last - first + 1));
  }
  matched_.assign(patterns_.size(), false);
  unmatchedcount_ = patterns_.size();
}

bool tselection::matches(const std::string& local) {
  bool any = false;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    // The loop goes on after a first match, because other patterns that fit the same path must be
    // marked too.
    if (any && matched_[i]) {
      continue; // nothing more to learn from it
    }
    if (globmatch(patterns_[i], local)) {
      any = true;
      if (!matched_[i]) {
        matched_[i] = true;
        --unmatchedcount_;
      }
    }
  }
  return any;
}

bool tselection::selects(const std::string& local, bool isdir) {
  if (all()) {
    return true;
  }
  if (!selecteddir_.empty() && local.starts_with(selecteddir_)) {
    // The answer is already yes; matching runs here only to mark patterns, and is skipped once
    // none is left unmarked.
    if (unmatchedcount_ > 0) {
      matches(local);
    }
    return true;
  }
  selecteddir_.clear();
  bool selected = matches(local);
  if (selected && isdir) {
    // The slash keeps a matched "data" from selecting "data2/x".
    selecteddir_ = local + "/";
  }
  return selected;
}

bool tselection::selectsanywhere(const std::string& local) const {
  if (all()) {
    return true;
  }
  auto anymatch = [this](const std::string& path) {
    for (const std::string& pattern : patterns_) {
      if (globmatch(pattern, path)) {
        return true;
      }
    }
    return false;
  };
  // For "a/b/c" this tests "a", then "a/b"; the whole path comes last.
  for (size_t slash = local.find('/'); slash != std::string::npos;
       slash = local.find('/', slash + 1)) {
    if (anymatch(local.substr(0, slash))) {
      return true;
    }
  }
  return anymatch(local);
}

std::vector<std::string> tselection::unmatched() const {
  std::vector<std::string> patterns;
  for (size_t i = 0; i < given_.size(); ++i) {
    if (!matched_[i]) {
      patterns.push_back(given_[i]);
    }
  }
  return patterns;
}

bool reportunmatched(const tselection& selection) {
  std::vector<std::string> patterns = selection.unmatched();
  for (const std::string& pattern : patterns) {
    diagnose(shownpath(pattern), "matches no entry");
  }
  return !patterns.empty();
}
