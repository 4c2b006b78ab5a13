/*
 * Holds path patterns and excludes in a normalised form next to the originals, and answers for one
 * local path at a time whether it is selected. An exclude is looked at first and beats any
 * pattern. The walk-order query remembers the last matching directory, so its members need no
 * match of their own, while the any-order query tests the directories above the path instead.
 * Marks set along the way let the caller report patterns and excludes that found nothing.
 */
#include "extraction/selection.h"

#include "platform/globmatch.h"

using namespace pckx;

std::string normalpattern(const std::string& pattern) {
  std::string_view text = pattern;
  // Dropping one prefix can uncover another, so both are tried until neither fits: ".//./data"
  // becomes "/./data", then "./data", then "data".
  for (;;) {
    if (text.starts_with("./")) {
      text.remove_prefix(2);
    } else if (text.starts_with("/")) {
      text.remove_prefix(1);
    } else {
      break;
    }
  }
  while (text.ends_with("/")) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

tselection::tselection(const std::vector<std::string>& patterns,
                       const std::vector<std::string>& excludes)
    : given_(patterns), givenexcludes_(excludes) {
  for (const std::string& pattern : patterns) {
    patterns_.push_back(normalpattern(pattern));
  }
  for (const std::string& exclude : excludes) {
    excludes_.push_back(normalpattern(exclude));
  }
  matched_.assign(patterns_.size(), false);
  excludeused_.assign(excludes_.size(), false);
  unmatchedcount_ = patterns_.size();
}

namespace {

// Whether pattern matches local or the path of a directory above it.
bool matchesorabove(const std::string& pattern, const std::string& local) {
  // The character after the common part decides: "data" takes "data/x" but not "database", where
  // local[4] is 'b'.
  if (literalpattern(pattern)) {
    // Only the path itself or one of the directories above it can equal the pattern.
    return local.compare(0, pattern.size(), pattern) == 0 &&
           (local.size() == pattern.size() || local[pattern.size()] == '/');
  }
  // For "a/b/c" this tries "a" and "a/b"; the full path is left to the last line.
  for (size_t slash = local.find('/'); slash != std::string::npos;
       slash = local.find('/', slash + 1)) {
    if (globmatch(pattern, local.substr(0, slash))) {
      return true;
    }
  }
  return globmatch(pattern, local);
}

// The items of given (as given) whose mark is not set, in their order.
std::vector<std::string> unmarked(const std::vector<std::string>& given,
                                  const std::vector<bool>& marks) {
  std::vector<std::string> left;
  for (size_t i = 0; i < given.size(); ++i) {
    if (!marks[i]) {
      left.push_back(given[i]);
    }
  }
  return left;
}

} // namespace

bool tselection::excluded(const std::string& local) const {
  bool any = false;
  for (size_t i = 0; i < excludes_.size(); ++i) {
    if (matchesorabove(excludes_[i], local)) {
      // The loop goes on after a hit, since stopping would leave later excludes that also match
      // listed as unused.
      excludeused_[i] = true;
      any = true;
    }
  }
  return any;
}

std::vector<std::string> tselection::unusedexcludes() const {
  return unmarked(givenexcludes_, excludeused_);
}

bool tselection::matches(const std::string& local) {
  bool any = false;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (any && matched_[i]) {
      continue; // nothing more to learn from it
    }
    if (globmatch(patterns_[i], local)) {
      any = true;
      if (!matched_[i]) {
        matched_[i] = true;
        // Counted down on a pattern's first match only, so the count stays equal to the false
        // marks in matched_.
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
  // Comes before the selecteddir_ shortcut, so an exclude also works inside a selected directory.
  // Patterns are not marked by an excluded entry.
  if (!excludes_.empty() && excluded(local)) {
    return false;
  }
  if (patterns_.empty()) {
    return true;
  }
  if (!selecteddir_.empty() && local.starts_with(selecteddir_)) {
    // The entry is selected already; matches runs only to mark patterns still waiting for a match.
    if (unmatchedcount_ > 0) {
      matches(local);
    }
    return true;
  }
  selecteddir_.clear();
  bool selected = matches(local);
  if (selected && isdir) {
    // The trailing slash keeps "data2/x" from counting as a member of "data".
    selecteddir_ = local + "/";
  }
  return selected;
}

bool tselection::selectsanywhere(const std::string& local) const {
  if (all()) {
    return true;
  }
  if (!excludes_.empty() && excluded(local)) {
    return false;
  }
  if (patterns_.empty()) {
    return true;
  }
  // Leaves matched_ alone, so unmatched() reflects calls of selects only.
  for (const std::string& pattern : patterns_) {
    if (matchesorabove(pattern, local)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> tselection::unmatched() const {
  return unmarked(given_, matched_);
}
