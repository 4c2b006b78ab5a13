// The archive engine's lookup index (internal): the first table index of each name and of each
// folded name, built once per loaded table.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"

namespace pckx {

// The secret key of the index's hash, SipHash-2-4.
struct thashkey {
  std::array<unsigned char, 16> bytes{};
};

// The key of this run: drawn from the system's random source at its first use.
const thashkey& runhashkey();

// The keyed hash of the size bytes at data.
uint64_t keyedhash(const thashkey& key, const void* data, size_t size);

// The keyed hash of 8-bit text under the run's key, for hashed containers of names.
struct tkeyedtexthash {
  size_t operator()(std::string_view text) const {
    return keyedhash(runhashkey(), text.data(), text.size());
  }
};

// The folded form of name into out, reusing out's storage.
void foldinto(std::u16string_view name, std::string& out);

// An open-addressing hash table from a key to the first table index that bears it: each slot
// holds an index and the key's hash; a hit is confirmed against the entry itself.
struct tnameindex {
  struct tslot {
    uint32_t hash = 0;
    int32_t index = -1; // -1: empty
  };
  std::vector<tslot> slots; // never full
};

// The lookups of one loaded table. It answers what the plain scans in table order answer, for
// the table as it stood when it was built; the table must not change while the index is used
// (tdiraccessarchive::invalidateindex drops it).
class tarchiveindex {
public:
  explicit tarchiveindex(const tentrytable& entries, const thashkey& key = runhashkey());

  // First index of the entry named path, or -1. Looks first just behind the last entry found.
  int32_t firstexact(const std::u16string& path) const;
  // First index of the entry whose folded name is folded, or -1.
  int32_t firstfolded(const std::string& folded) const;

  // How many slots the hash lookup of path, or of folded, inspects: the index's work, for tests.
  size_t exactprobes(const std::u16string& path) const;
  size_t foldedprobes(const std::string& folded) const;

private:
  int32_t nearlast(const std::u16string& path) const;
  const tdbentry* at(int32_t index) const;

  // How many entries behind the last one found nearlast looks at.
  static constexpr int32_t nearbyentries = 8;

  const tentrytable& entries_;
  thashkey key_;
  tnameindex exact_;
  tnameindex folded_;
  std::vector<bool> firstofname_; // by table index: no entry ahead of it has the same name
  // A hint only, every use checks it. Lookups run without the archive's lock, so threads may
  // share it; relaxed order is enough for a hint.
  mutable std::atomic<int32_t> lastfound_{-1};
};

} // namespace pckx
