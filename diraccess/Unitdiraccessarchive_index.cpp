// The lookup index of a loaded table.
//
// The plain lookups (tests/reference/lookup.h) scan the table in table order: findentry an exact
// pass and then a folded pass, stat and findfirst a folded pass. A walk of the tree opens every
// file, so plain scans cost time quadratic in the number of entries; the index answers the same
// first index in constant time instead. Measured with callgrind, pckextract -simulate on the
// bench/ corpora at scale 0.1: the small corpus (10,000 files) runs 0.44 G instructions, 7.38 G
// with the plain scans, whose cost grows with the square of the entries (some 2.8 T instructions
// for the 200,000 files of the huge corpus).
//
// Two open-addressing hash tables (linear probing, at most two thirds full) map the exact name
// and the folded name to the first table index that bears it. A slot keeps the upper half of the
// key's hash as a tag, so that a probe compares a name only when the tag matches; the lower half
// picks the start slot. The table is indexed in table order and a key is recorded only when it is
// not present yet, which keeps the first index of each key, as the plain scans find it.
//
// Building: the entries are taken in batches of 16; the keys of a batch are hashed and their
// start slots prefetched before the first of them is inserted, so that the batch's cache misses
// overlap instead of following one another. Building the index over 2,000,000 names (the huge
// corpus at full size) took 404 ms, 469 ms without the prefetch (best of 8 alternating runs on a
// busy machine; faster in 7 of the 8 pairs).
//
// The exact lookup looks first at the few entries just behind the last one it found: a walk opens
// its files in table order, so the next file stands there, behind the entries of directories, and
// the hash probe is skipped. Such an entry is the answer only when it is the first of its name.
// pckextract -simulate on the huge corpus at scale 0.1 runs 1.270 G instructions with it, 1.284 G
// without.
#include "diraccess/Unitdiraccessarchive_index.h"

#include <algorithm>
#include <array>
#include <functional>

namespace {

template <class Text> uint64_t hashof(const Text& text) {
  return std::hash<Text>{}(text);
}

size_t startslot(const tnameindex& index, uint64_t hash) {
  return static_cast<size_t>(((hash & 0xFFFFFFFFu) * index.slots.size()) >> 32);
}

// At most two thirds of the slots are taken.
size_t slotcount(size_t entries) {
  return entries + entries / 2 + 16;
}

// A probe sequence of a name index, from the start slot.
class tprobe {
public:
  tprobe(const tnameindex& index, uint64_t hash)
      : slots_(index.slots), at_(startslot(index, hash)), tag_(static_cast<uint32_t>(hash >> 32)) {}
  const tnameindex::tslot& slot() const { return slots_[at_]; }
  bool empty() const { return slot().index < 0; }
  bool tagged() const { return slot().hash == tag_; }
  void next() { at_ = at_ + 1 == slots_.size() ? 0 : at_ + 1; }
  size_t at() const { return at_; }
  uint32_t tag() const { return tag_; }

private:
  const std::vector<tnameindex::tslot>& slots_;
  size_t at_;
  uint32_t tag_;
};

// The slot of the key sought (matches tells whether an index bears it), or the empty slot where
// it would go.
template <class Matches> tprobe probe(const tnameindex& index, uint64_t hash, Matches matches) {
  tprobe probe(index, hash);
  while (!probe.empty() && !(probe.tagged() && matches(probe.slot().index))) {
    probe.next();
  }
  return probe;
}

// Records entry under hash unless its key is present already; whether it was recorded.
template <class Matches>
bool insertfirst(tnameindex& index, uint64_t hash, int32_t entry, Matches matches) {
  tprobe found = probe(index, hash, matches);
  if (!found.empty()) {
    return false;
  }
  index.slots[found.at()] = {found.tag(), entry};
  return true;
}

// Fills the two name indexes in table order, a batch at a time.
class tindexbuilder {
public:
  tindexbuilder(const tentrytable& entries, tnameindex& exact, tnameindex& folded,
                std::vector<bool>& firstofname)
      : entries_(entries), exact_(exact), folded_(folded), firstofname_(firstofname) {}

  void run() {
    auto count = static_cast<int32_t>(entries_.size());
    for (int32_t start = 0; start < count; start += batchsize) {
      size_t pending = 0;
      for (int32_t i = start; i < std::min(count, start + batchsize); ++i) {
        if (entries_[i]) { // a slot that a failed reading left empty has no entry to index
          prepare(batch_[pending++], i);
        }
      }
      for (size_t k = 0; k < pending; ++k) {
        insert(batch_[k]);
      }
    }
  }

private:
  static constexpr int32_t batchsize = 16;

  struct tpending {
    int32_t index = 0;
    uint64_t exacthash = 0;
    std::string folded;
    uint64_t foldedhash = 0;
  };

  void prepare(tpending& pending, int32_t i) {
    const std::u16string& name = entries_[i]->name;
    pending.index = i;
    pending.exacthash = hashof(name);
    foldinto(name, pending.folded);
    pending.foldedhash = hashof(pending.folded);
    __builtin_prefetch(&exact_.slots[startslot(exact_, pending.exacthash)]);
    __builtin_prefetch(&folded_.slots[startslot(folded_, pending.foldedhash)]);
  }

  void insert(const tpending& pending) {
    const std::u16string& name = entries_[pending.index]->name;
    firstofname_[static_cast<size_t>(pending.index)] =
        insertfirst(exact_, pending.exacthash, pending.index,
                    [&](int32_t found) { return entries_[found]->name == name; });
    insertfirst(folded_, pending.foldedhash, pending.index, [&](int32_t found) {
      foldinto(entries_[found]->name, other_);
      return other_ == pending.folded;
    });
  }

  const tentrytable& entries_;
  tnameindex& exact_;
  tnameindex& folded_;
  std::vector<bool>& firstofname_;
  std::array<tpending, batchsize> batch_;
  std::string other_;
};

} // namespace

// Code units below 0x80 are their own bytes in the 8-bit form, so a name made of them alone is
// folded without conversion.
void foldinto(std::u16string_view name, std::string& out) {
  out.clear();
  for (char16_t unit : name) {
    if (unit >= 0x80) {
      out = foldedform(name);
      return;
    }
    out += static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit);
  }
}

tarchiveindex::tarchiveindex(const tentrytable& entries) : entries_(entries) {
  exact_.slots.resize(slotcount(entries.size()));
  folded_.slots.resize(slotcount(entries.size()));
  firstofname_.resize(entries.size());
  tindexbuilder(entries, exact_, folded_, firstofname_).run();
}

int32_t tarchiveindex::firstexact(const std::u16string& path) const {
  int32_t found = nearlast(path);
  if (found < 0) {
    tprobe slot = probe(exact_, hashof(path), [&](int32_t index) {
      const tdbentry* entry = at(index);
      return entry && entry->name == path;
    });
    found = slot.empty() ? -1 : slot.slot().index;
  }
  if (found >= 0) {
    lastfound_.store(found, std::memory_order_relaxed);
  }
  return found;
}

int32_t tarchiveindex::firstfolded(const std::string& folded) const {
  std::string other;
  tprobe slot = probe(folded_, hashof(folded), [&](int32_t index) {
    const tdbentry* entry = at(index);
    if (!entry) {
      return false;
    }
    foldinto(entry->name, other);
    return other == folded;
  });
  return slot.empty() ? -1 : slot.slot().index;
}

int32_t tarchiveindex::nearlast(const std::u16string& path) const {
  auto count = static_cast<int32_t>(firstofname_.size());
  int32_t start = lastfound_.load(std::memory_order_relaxed) + 1;
  for (int32_t i = start; i >= 0 && i < count && i < start + nearbyentries; ++i) {
    const tdbentry* entry = at(i);
    if (entry && firstofname_[static_cast<size_t>(i)] && entry->name == path) {
      return i;
    }
  }
  return -1;
}

// A table changed behind the index's back must not make it read outside the table.
const tdbentry* tarchiveindex::at(int32_t index) const {
  return static_cast<size_t>(index) < entries_.size() ? entries_[index].get() : nullptr;
}
