/*
 * Turns the flat list from extractionorder into a tree held in two vectors: nodes_, in
 * extraction's order, and children_, where each node owns one contiguous slice. The constructor
 * runs build, which links nodes to their parents, then sortchildren, which cuts and orders the
 * slices, then sum, which carries sizes upwards. The queries only read the result. Both sum and
 * filesbelow lean on a directory standing before its members, so nodes_ must keep its order once
 * built.
 */
#include "pck/servetree.h"

#include <algorithm>

#include "extraction/selection.h"

using namespace pckx;

namespace {

std::string_view parentof(std::string_view local) {
  size_t slash = local.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : local.substr(0, slash);
}

// Whether directory is above local ("" is above everything).
bool isabove(std::string_view directory, std::string_view local) {
  // The slash test keeps "docs" from counting as above "docs2/a"; a path is not above itself
  // either, unless it is the root's.
  return directory.empty() || (local.size() > directory.size() && local.starts_with(directory) &&
                               local[directory.size()] == '/');
}

} // namespace

tservetree::tservetree(const tpckarchive& archive) : archive_(archive) {
  build(extractionorder(archive));
}

void tservetree::build(const std::vector<tplaced>& order) {
  const std::vector<tentry>& entries = archive_.entries();
  nodes_.reserve(order.size() + 1);
  nodes_.push_back({});
  std::vector<uint32_t> parents{0};
  std::vector<uint32_t> above{0}; // the directories above the path met last, the root first
  for (const tplaced& place : order) {
    // The root's empty path is above everything, so the stack never runs empty. After "a/b/x", the
    // path "a/c" pops "a/b" and stops at "a".
    while (!isabove(nodes_[above.back()].local, place.local)) {
      above.pop_back();
    }
    tservenode node{place.local, place.index};
    node.refusal = place.refusal;
    uint32_t parent = above.back();
    if (nodes_[parent].local == parentof(place.local)) {
      // Under "docs" the path "docs/a.txt" gets nameat 5, just past the slash, and so the name
      // "a.txt".
      node.nameat = static_cast<uint32_t>(parent == 0 ? 0 : nodes_[parent].local.size() + 1);
    } else {
      parent = 0; // a refused path that names no directory of the tree: shown whole at the root
    }
    if (!node.isdir()) {
      const tentry& entry = entries[static_cast<size_t>(node.index)];
      node.size = entry.size;
      node.stored = entry.storedsize;
      node.files = node.refusal ? 0 : 1;
    }
    node.parent = parent;
    auto number = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(node);
    parents.push_back(parent);
    ++nodes_[parent].childcount;
    if (node.isdir()) {
      above.push_back(number);
    }
  }
  sortchildren(parents);
  sum();
}

// A counting sort by parent: the counts become slice starts (2, 0, 3 give 0, 2, 2), then
// childcount is zeroed and serves as the fill position, ending at its old value. The root is
// skipped as a child, since it is its own parent.
void tservetree::sortchildren(std::vector<uint32_t>& parents) {
  uint32_t next = 0;
  for (tservenode& node : nodes_) {
    node.firstchild = next;
    next += node.childcount;
    node.childcount = 0;
  }
  children_.resize(next);
  for (uint32_t number = 1; number < nodes_.size(); ++number) {
    tservenode& parent = nodes_[parents[number]];
    children_[parent.firstchild + parent.childcount++] = number;
  }
  // Folders first, then by name; a repeated name keeps table order.
  auto before = [this](uint32_t a, uint32_t b) {
    const tservenode& x = nodes_[a];
    const tservenode& y = nodes_[b];
    if (x.isdir() != y.isdir()) {
      return x.isdir();
    }
    return x.name() != y.name() ? x.name() < y.name() : a < b;
  };
  for (const tservenode& node : nodes_) {
    auto first = children_.begin() + node.firstchild;
    std::sort(first, first + node.childcount, before);
  }
}

void tservetree::sum() {
  // Members come after their directory, so going backwards finishes each before its parent.
  for (size_t number = nodes_.size() - 1; number > 0; --number) {
    const tservenode& node = nodes_[number];
    // A refused entry keeps its own size but adds nothing to the folders above it.
    if (node.refusal) {
      continue;
    }
    tservenode& parent = nodes_[node.parent];
    parent.files += node.files;
    parent.size += node.size;
    parent.stored += node.stored;
  }
}

std::span<const uint32_t> tservetree::children(uint32_t node) const {
  // A number outside the tree raises std::out_of_range. The span points into children_, so it must
  // not outlive the tree.
  const tservenode& of = nodes_.at(node);
  return {children_.data() + of.firstchild, of.childcount};
}

// For a file node the result is that file alone, or nothing when it is refused.
std::vector<uint32_t> tservetree::filesbelow(uint32_t node) const {
  std::vector<uint32_t> files;
  const tservenode& top = nodes_.at(node);
  // The members of a directory follow it in extraction's order, up to the first path outside.
  for (size_t number = node; number < nodes_.size(); ++number) {
    const tservenode& at = nodes_[number];
    if (number != node && (node == 0 ? false : !isabove(top.local, at.local))) {
      break;
    }
    if (!at.isdir() && !at.refusal) {
      files.push_back(static_cast<uint32_t>(number));
    }
  }
  return files;
}

std::vector<uint32_t> tservetree::search(const std::string& pattern) const {
  tselection selection({pattern});
  std::vector<uint32_t> found;
  std::string local;
  // Starts past the root; directories and refused entries can be found as well as written files.
  for (size_t number = 1; number < nodes_.size(); ++number) {
    const tservenode& node = nodes_[number];
    local.assign(node.local);
    if (selection.selects(local, node.isdir())) {
      found.push_back(static_cast<uint32_t>(number));
    }
  }
  return found;
}
