// The fix-up's sort. The order of the table is part of what the engine gives (the listing runs in
// table order), and the quicksort of the fix-up leaves equal names in an order of its own, so the
// sort must give exactly the quicksort's order. The plain form (tests/reference/fixup.h) runs the
// recursive quicksort on the table itself. It departs from that in four ways:
//
// - A table whose names already stand in strictly ascending order is left as it is: all its names
//   differ, so that order is the only one a sort can give them. Archives written in name order
//   cost one pass.
// - Where no two names are equal, the order of the names is the only result, and std::sort finds
//   it in n log n whatever the input; the quicksort would be quadratic on inputs that defeat its
//   middle pivot. Only when std::sort shows two equal names does the quicksort itself run, from
//   the table's own order.
// - It sorts compact keys (a pointer to the name's code units, its length and the entry's place)
//   and moves the entries once at the end, instead of swapping entries whose names lie elsewhere.
// - The comparison passes over runs of four equal code units at once: names in one directory share
//   long prefixes.
//
// Measured (callgrind, pckextract -simulate on the huge corpus of bench/ at scale 0.1, 200,000
// names): written in name order, the ascending pass saves a quarter of the run (1.27 G
// instructions against 1.68 G with std::sort); with the table shuffled, comparing four code units
// at a time saves 6% (1.67 G against 1.78 G). On such tables std::sort gains nothing over the
// quicksort (1.670 G against 1.674 G): it is there for tables built against the middle pivot.
#include "diraccess/Unitdiraccessarchive_sort.h"

#include <algorithm>
#include <cstring>

namespace {

// A name as the sort compares it, and the entry's place in the table before the sort.
struct tsortkey {
  const char16_t* units;
  uint32_t length;
  uint32_t slot;
};

tsortkey sortkey(const tdbentry& entry, size_t slot) {
  return {entry.name.data(), static_cast<uint32_t>(entry.name.size()), static_cast<uint32_t>(slot)};
}

// Whether a's name comes before b's: the first differing code unit decides as an unsigned number,
// and a proper prefix comes first.
bool before(const tsortkey& a, const tsortkey& b) {
  uint32_t common = std::min(a.length, b.length);
  uint32_t i = 0;
  for (; i + 4 <= common; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a.units + i, sizeof x);
    std::memcpy(&y, b.units + i, sizeof y);
    if (x != y) {
      break;
    }
  }
  for (; i < common; ++i) {
    if (a.units[i] != b.units[i]) {
      return a.units[i] < b.units[i];
    }
  }
  return a.length < b.length;
}

// One partition around the name of the middle entry. The pivot is the key itself, copied out,
// not the slot it stood in.
void partition(std::vector<tsortkey>& keys, int32_t& i, int32_t& j) {
  const tsortkey pivot = keys[static_cast<size_t>((i + j) / 2)];
  do {
    while (before(keys[static_cast<size_t>(i)], pivot)) {
      ++i;
    }
    while (before(pivot, keys[static_cast<size_t>(j)])) {
      --j;
    }
    if (i <= j) {
      std::swap(keys[static_cast<size_t>(i)], keys[static_cast<size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
}

// The two sides of a partition are disjoint, so the order in which they are sorted does not
// matter; sorting the smaller one by a nested call and looping on the larger keeps the nesting
// logarithmic.
void quicksort(std::vector<tsortkey>& keys, int32_t left, int32_t right) {
  while (left < right) {
    int32_t i = left;
    int32_t j = right;
    partition(keys, i, j);
    if (j - left < right - i) {
      if (left < j) {
        quicksort(keys, left, j);
      }
      left = i;
    } else {
      if (i < right) {
        quicksort(keys, i, right);
      }
      right = j;
    }
  }
}

bool strictlyascending(const tentrytable& entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!before(sortkey(*entries[i - 1], i - 1), sortkey(*entries[i], i))) {
      return false;
    }
  }
  return true;
}

std::vector<tsortkey> sortkeys(const tentrytable& entries) {
  std::vector<tsortkey> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) {
    keys.push_back(sortkey(*entry, keys.size()));
  }
  return keys;
}

void sortlikequicksort(std::vector<tsortkey>& keys) {
  std::vector<tsortkey> original = keys;
  std::sort(keys.begin(), keys.end(), before);
  auto equal = [](const tsortkey& a, const tsortkey& b) { return !before(a, b); };
  if (std::adjacent_find(keys.begin(), keys.end(), equal) != keys.end()) {
    keys = std::move(original);
    quicksort(keys, 0, static_cast<int32_t>(keys.size()) - 1);
  }
}

} // namespace

void sortbyname(tentrytable& entries) {
  if (strictlyascending(entries)) {
    return;
  }
  std::vector<tsortkey> keys = sortkeys(entries);
  sortlikequicksort(keys);
  tentrytable sorted;
  sorted.reserve(entries.size());
  for (const tsortkey& key : keys) {
    sorted.push_back(std::move(entries[key.slot]));
  }
  entries = std::move(sorted);
}
