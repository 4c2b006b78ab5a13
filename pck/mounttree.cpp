/*
 * Turns extraction's ordered paths into a flat tree of numbered nodes and answers lookups,
 * attributes, listings and reads by node number. A number is a position in nodes_, with the root
 * at 0. The constructor builds nodes_ and children_ once, and the const methods then read them
 * without a lock. What still changes afterwards is the read-ahead mark, which is atomic, and the
 * set of failed entries, which has a mutex. Contents come from access_, and a read at offset 0
 * also has the following files prefetched.
 */
#include "pck/mounttree.h"

#include <algorithm>
#include <cstring>

#include "extraction/placement.h"
#include "extraction/shown.h"
#include "pck/diagnostics.h"

using namespace pckx;

namespace {

// "a/b/c" gives "a/b", and "c" gives "", which is the root's path.
std::string_view parentof(std::string_view local) {
  size_t slash = local.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : local.substr(0, slash);
}

// "a/b/c" gives "c"; a path without a slash is its own name.
std::string_view nameof(std::string_view local) {
  size_t slash = local.rfind('/');
  return slash == std::string_view::npos ? local : local.substr(slash + 1);
}

// Whether directory is above local ("" is above everything).
bool isabove(std::string_view directory, std::string_view local) {
  // The test for "/" keeps "a" from counting as above "ab/c". A path is not above itself.
  return directory.empty() || (local.size() > directory.size() && local.starts_with(directory) &&
                               local[directory.size()] == '/');
}

// A child's key is its name followed by "/" for a directory: whole paths in byte order meet a
// directory's children in the byte order of their keys ("a.txt" before the directory "a").
int keybyte(std::string_view name, bool isdir, size_t at) {
  // Bytes compare unsigned, as memcmp does. The end of a file's name gives -1 and so sorts before
  // any byte that could follow.
  if (at < name.size()) {
    return static_cast<unsigned char>(name[at]);
  }
  return at == name.size() && isdir ? '/' : -1;
}

// Names hold no "/", so one key byte after the common part decides. For the directory "a" and the
// file "a.txt" that is "/" (47) against "." (46), and the file comes first. Empty names skip
// memcmp, as their data may be null.
bool keyless(std::string_view a, bool adir, std::string_view b, bool bdir) {
  size_t common = std::min(a.size(), b.size());
  int compared = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  return compared != 0 ? compared < 0 : keybyte(a, adir, common) < keybyte(b, bdir, common);
}

} // namespace

tmounttree::tmounttree(const tpckarchive& archive, trandomlimits limits)
    : archive_(archive), access_(std::make_unique<trandomaccess>(archive, limits)) {
  build(extractionorder(archive));
}

// Works in two passes: the first creates the nodes and counts each directory's children, the
// second turns the counts into ranges of children_ and fills them.
void tmounttree::build(const std::vector<tplaced>& order) {
  nodes_.reserve(order.size() + 1);
  nodes_.push_back({});
  // The parent of each node, by the same index as nodes_; needed only until children_ is filled.
  std::vector<uint32_t> parents{0};
  std::vector<uint32_t> above{0}; // the directories above the path met last, the root first
  for (const tplaced& place : order) {
    if (place.refusal) {
      diagnose(shownpath(place.local), std::string(place.refusal) + ", not mounted");
      continue;
    }
    // Stops at the root at the latest, whose empty path is above everything, so above never runs
    // empty. After "a/b/x", the path "a/c" drops "a/b" and finds "a" on top.
    while (!isabove(nodes_[above.back()].local, place.local)) {
      above.pop_back();
    }
    uint32_t parent = above.back();
    // Without this test, a path whose own directory has no node would be hung under a more distant
    // one.
    if (nodes_[parent].local != parentof(place.local)) {
      continue; // extraction's order names every directory before its members
    }
    auto node = static_cast<uint32_t>(nodes_.size());
    // For "a/b/c" this is 5 - 1 = 4, where "c" begins.
    auto nameat = static_cast<uint32_t>(place.local.size() - nameof(place.local).size());
    nodes_.push_back({place.local, place.index, 0, 0, nameat});
    parents.push_back(parent);
    ++nodes_[parent].childcount;
    if (place.isdir()) {
      above.push_back(node);
    }
  }
  // Each directory's children side by side, in the order met.
  uint32_t next = 0;
  // A running sum: child counts of 2, 0 and 3 give starts of 0, 2 and 2, and 5 places in all.
  for (tnode& node : nodes_) {
    node.firstchild = next;
    next += node.childcount;
  }
  children_.resize(next);
  // How many of each directory's places are filled so far. Going through the nodes in ascending
  // order keeps the children sorted, which the binary search in child relies on.
  std::vector<uint32_t> placed(nodes_.size(), 0);
  for (uint32_t node = 1; node < nodes_.size(); ++node) {
    uint32_t parent = parents[node];
    children_[nodes_[parent].firstchild + placed[parent]++] = node;
  }
}

const tmounttree::tnode* tmounttree::child(const tnode& directory, std::string_view name) const {
  auto first = children_.begin() + directory.firstchild;
  auto last = first + directory.childcount;
  // The caller's name does not say whether it is a file or a directory, and the two have different
  // keys, so each is searched for, the file first.
  for (bool isdir : {false, true}) {
    auto found = std::lower_bound(first, last, name, [&](uint32_t node, std::string_view wanted) {
      const tnode& met = nodes_[node];
      return keyless(met.name(), met.index < 0, wanted, isdir);
    });
    if (found != last && nodes_[*found].name() == name && (nodes_[*found].index < 0) == isdir) {
      return &nodes_[*found];
    }
  }
  return nullptr;
}

// Gives -1 for an unknown number, for a file in the directory's place and for a name that is not
// there.
int64_t tmounttree::lookup(uint64_t directory, std::string_view name) const {
  if (directory >= nodes_.size() || nodes_[directory].index >= 0) {
    return -1;
  }
  const tnode* found = child(nodes_[directory], name);
  return found ? found - nodes_.data() : -1;
}

bool tmounttree::stat(uint64_t node, tfuseattributes& out) const {
  if (node >= nodes_.size()) {
    return false;
  }
  int32_t index = nodes_[node].index;
  out.isdir = index < 0;
  out.size = out.isdir ? 0 : archive_.entries()[static_cast<size_t>(index)].size;
  return true;
}

// from is a position among the children, not a node number, so a caller resumes with the count it
// has already taken. A from past the end adds nothing and still returns true, as does a stop asked
// for by add.
bool tmounttree::list(uint64_t directory, uint64_t from, const tadd& add) const {
  if (directory >= nodes_.size() || nodes_[directory].index >= 0) {
    return false;
  }
  const tnode& node = nodes_[directory];
  tfuseattributes attributes;
  for (uint64_t at = from; at < node.childcount; ++at) {
    uint32_t member = children_[node.firstchild + at];
    stat(member, attributes);
    if (!add(nodes_[member].name(), member, attributes)) {
      break;
    }
  }
  return true;
}

// Gives -1 for anything but a file, and for a failed read after logging it.
int64_t tmounttree::read(uint64_t node, char* buffer, size_t count, int64_t offset) const {
  if (node >= nodes_.size() || nodes_[node].index < 0) {
    return -1;
  }
  int32_t index = nodes_[node].index;
  if (offset == 0) {
    readahead(node);
  }
  try {
    return static_cast<int64_t>(access_->readat(index, offset, buffer, count));
  } catch (const tpckerror& error) {
    failed(index, error.reason());
  } catch (const std::exception& error) {
    failed(index, error.what());
  }
  return -1;
}

void tmounttree::readahead(uint64_t node) const {
  // A few files ahead: enough to keep the read-ahead thread busy while the reader handles one.
  constexpr uint64_t files = 4, nodes = 4 * files;
  // The mark is the first node not yet asked for. If all nodes are files, a read of node 10 asks
  // for 11 to 14 and stores 15; the read of 11 then walks 12 to 15 and asks only for 15.
  uint64_t asked = aheadto_.load(std::memory_order_relaxed);
  if (asked <= node || asked > node + nodes) {
    asked = node + 1; // a reader that started elsewhere
  }
  uint64_t at = node + 1;
  // Directories do not count as files, and the limit on nodes keeps a long run of them from
  // stretching the walk.
  for (uint64_t met = 0; at < nodes_.size() && at <= node + nodes && met < files; ++at) {
    if (nodes_[at].index >= 0) {
      ++met;
      if (at >= asked) {
        access_->prefetch(nodes_[at].index);
      }
    }
  }
  // Relaxed order is enough because the mark is a hint: readers that overwrite each other's change
  // what is prefetched, not what a read returns.
  aheadto_.store(at, std::memory_order_relaxed);
}

void tmounttree::failed(int32_t index, const std::string& reason) const {
  {
    // The lock covers only the set and is released before the message is logged.
    std::lock_guard<std::mutex> guard(failedmutex_);
    if (!failed_.insert(index).second) {
      return;
    }
  }
  const tentry& entry = archive_.entries()[static_cast<size_t>(index)];
  fuselog("pck: " + shownpath(entry.name) + ": " + reason);
}
