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
// The hash is SipHash-2-4 (libsodium's crypto_shorthash; siphash.h's own on Windows) under a key
// drawn from the system's random source once per run. Under a fixed function, names can be chosen
// to share one probe sequence, and then each insertion and each lookup walks the whole cluster:
// loading and a walk become quadratic in the table. Without the key no such names can be chosen,
// and a lookup inspects about two slots on average whatever the names.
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

#ifdef _WIN32
#include "diraccess/siphash.h"
#else
#include <sodium.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/randomsource.h"

namespace pckx {

namespace {

uint64_t hashof(const thashkey& key, std::u16string_view text) {
  return keyedhash(key, text.data(), text.size() * sizeof(char16_t));
}

uint64_t hashof(const thashkey& key, std::string_view text) {
  return keyedhash(key, text.data(), text.size());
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
  void next() {
    at_ = at_ + 1 == slots_.size() ? 0 : at_ + 1;
    ++steps_;
  }
  size_t at() const { return at_; }
  size_t inspected() const { return steps_ + 1; }
  uint32_t tag() const { return tag_; }

private:
  const std::vector<tnameindex::tslot>& slots_;
  size_t at_;
  uint32_t tag_;
  size_t steps_ = 0;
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

// The entry at index, or none: a table changed behind the index's back must not make it read
// outside the table.
const tdbentry* entryat(const tentrytable& entries, int32_t index) {
  return static_cast<size_t>(index) < entries.size() ? entries[index].get() : nullptr;
}

tprobe probeexact(const tnameindex& index, const thashkey& key, const tentrytable& entries,
                  const std::u16string& path) {
  return probe(index, hashof(key, path), [&](int32_t found) {
    const tdbentry* entry = entryat(entries, found);
    return entry && entry->name == path;
  });
}

tprobe probefolded(const tnameindex& index, const thashkey& key, const tentrytable& entries,
                   const std::string& folded) {
  std::string other;
  return probe(index, hashof(key, folded), [&](int32_t found) {
    const tdbentry* entry = entryat(entries, found);
    if (!entry) {
      return false;
    }
    foldinto(entry->name, other);
    return other == folded;
  });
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
  tindexbuilder(const tentrytable& entries, const thashkey& key, tnameindex& exact,
                tnameindex& folded, std::vector<bool>& firstofname)
      : entries_(entries), key_(key), exact_(exact), folded_(folded), firstofname_(firstofname) {}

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
    pending.exacthash = hashof(key_, name);
    foldinto(name, pending.folded);
    pending.foldedhash = hashof(key_, pending.folded);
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
  const thashkey& key_;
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

const thashkey& runhashkey() {
  static const thashkey key = [] {
    thashkey drawn;
    systemrandom(drawn.bytes.data(), drawn.bytes.size());
    return drawn;
  }();
  return key;
}

uint64_t keyedhash(const thashkey& key, const void* data, size_t size) {
#ifdef _WIN32
  return siphash24(key.bytes, data, size);
#else
  static_assert(sizeof key.bytes == crypto_shorthash_KEYBYTES);
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, static_cast<const unsigned char*>(data), size, key.bytes.data());
  uint64_t hash;
  static_assert(sizeof hash == sizeof out);
  std::memcpy(&hash, out, sizeof hash);
  return hash;
#endif
}

tarchiveindex::tarchiveindex(const tentrytable& entries, const thashkey& key)
    : entries_(entries), key_(key) {
  exact_.slots.resize(slotcount(entries.size()));
  folded_.slots.resize(slotcount(entries.size()));
  firstofname_.resize(entries.size());
  tindexbuilder(entries, key_, exact_, folded_, firstofname_).run();
}

size_t tarchiveindex::exactprobes(const std::u16string& path) const {
  return probeexact(exact_, key_, entries_, path).inspected();
}

size_t tarchiveindex::foldedprobes(const std::string& folded) const {
  return probefolded(folded_, key_, entries_, folded).inspected();
}

int32_t tarchiveindex::firstexact(const std::u16string& path) const {
  int32_t found = nearlast(path);
  if (found < 0) {
    tprobe slot = probeexact(exact_, key_, entries_, path);
    found = slot.empty() ? -1 : slot.slot().index;
  }
  if (found >= 0) {
    lastfound_.store(found, std::memory_order_relaxed);
  }
  return found;
}

int32_t tarchiveindex::firstfolded(const std::string& folded) const {
  tprobe slot = probefolded(folded_, key_, entries_, folded);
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

const tdbentry* tarchiveindex::at(int32_t index) const {
  return entryat(entries_, index);
}

} // namespace pckx
