// The fix-up's sort. The order of the table is part of what the engine gives (the listing runs in
// table order), and the quicksort of the fix-up leaves equal names in an order of its own, so the
// sort must give exactly the quicksort's order. The plain form (tests/reference/fixup.h) runs the
// recursive quicksort on the table itself. It departs from that in five ways:
//
// - A table whose names already stand in strictly ascending order is left as it is: all its names
//   differ, so that order is the only one a sort can give them. Archives written in name order
//   cost one pass.
// - Where no two names are equal, the order of the names is the only result, and std::sort finds
//   it in n log n whatever the input; the quicksort would be quadratic on inputs that defeat its
//   middle pivot. Only when std::sort shows two equal names does the quicksort itself run, from
//   the table's own order, on the ranks of the names: integers that compare as the names do,
//   equal for equal names.
// - Its work is bounded. Some orders drive the middle pivot to quadratic time: names that rise
//   and fall again (every range's middle entry is its largest), or an order built against the
//   quicksort on purpose, which a hostile archive can hold. The quicksort gets a budget of
//   4 n (bit width of n + 4) comparisons; random, sorted, reverse-sorted and nearly sorted
//   orders, with or without many equal names, take at most 1.8 n log2 n up to 2,000,000 entries.
//   Once the budget is spent, every range the quicksort has not sorted yet is finished by a rule:
//   in name order, equal names in their order in the table as read, so that the first of them in
//   the archive comes first. Only the order of equal names can differ from the quicksort's, and
//   only in a table that spends the budget.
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
#include <bit>
#include <cstring>

namespace pckx {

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

// Below, at or above zero as a's name comes before b's, equals it or follows it: the first
// differing code unit decides as an unsigned number, and a proper prefix comes first.
int compare(const tsortkey& a, const tsortkey& b) {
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
      return a.units[i] < b.units[i] ? -1 : 1;
    }
  }
  return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

bool before(const tsortkey& a, const tsortkey& b) {
  return compare(a, b) < 0;
}

// An entry as the quicksort sees it: the place of its name among the table's distinct names, so
// that equal names have equal ranks, and its place in the table before the sort.
struct trankkey {
  uint32_t rank;
  uint32_t slot;
};

// The quicksort of the fix-up on ranks, within a budget of comparisons. A range that it comes to
// once the budget is spent is finished by the rule: by rank, equal ranks by slot.
class tboundedquicksort {
public:
  tboundedquicksort(std::vector<trankkey>& keys, tsortwork& work) : keys_(keys), work_(work) {}

  void run() {
    if (!keys_.empty()) {
      sort(0, static_cast<int32_t>(keys_.size()) - 1);
    }
    work_.comparisons += spent_;
  }

private:
  bool before(const trankkey& a, const trankkey& b) {
    ++spent_;
    return a.rank < b.rank;
  }

  // One partition around the rank of the middle entry. The pivot is the key itself, copied out,
  // not the slot it stood in.
  void partition(int32_t& i, int32_t& j) {
    const trankkey pivot = at((i + j) / 2);
    do {
      while (before(at(i), pivot)) {
        ++i;
      }
      while (before(pivot, at(j))) {
        --j;
      }
      if (i <= j) {
        std::swap(at(i), at(j));
        ++i;
        --j;
      }
    } while (i <= j);
  }

  // The two sides of a partition are disjoint, so the order in which they are sorted does not
  // matter; sorting the smaller one by a nested call and looping on the larger keeps the nesting
  // logarithmic.
  void sort(int32_t left, int32_t right) {
    while (left < right) {
      if (spent_ >= work_.budget) {
        finish(left, right);
        return;
      }
      int32_t i = left;
      int32_t j = right;
      partition(i, j);
      if (j - left < right - i) {
        if (left < j) {
          sort(left, j);
        }
        left = i;
      } else {
        if (i < right) {
          sort(i, right);
        }
        right = j;
      }
    }
  }

  void finish(int32_t left, int32_t right) {
    std::sort(&at(left), &at(right) + 1, [&](const trankkey& a, const trankkey& b) {
      ++work_.comparisons;
      return a.rank != b.rank ? a.rank < b.rank : a.slot < b.slot;
    });
    ++work_.ruleranges;
    work_.ruleentries += static_cast<size_t>(right - left + 1);
  }

  trankkey& at(int32_t index) { return keys_[static_cast<size_t>(index)]; }

  std::vector<trankkey>& keys_;
  tsortwork& work_;
  uint64_t spent_ = 0;
};

bool strictlyascending(const tentrytable& entries, tsortwork& work) {
  for (size_t i = 1; i < entries.size(); ++i) {
    ++work.comparisons;
    if (!before(sortkey(*entries[i - 1], i - 1), sortkey(*entries[i], i))) {
      return false;
    }
  }
  return true;
}

// The names in order, equal names by slot: the order of the table once sorted when all names
// differ, and the ranks of the names when some are equal.
std::vector<tsortkey> inorder(const tentrytable& entries, tsortwork& work) {
  std::vector<tsortkey> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) {
    keys.push_back(sortkey(*entry, keys.size()));
  }
  std::sort(keys.begin(), keys.end(), [&](const tsortkey& a, const tsortkey& b) {
    ++work.comparisons;
    int order = compare(a, b);
    return order < 0 || (order == 0 && a.slot < b.slot);
  });
  return keys;
}

// The keys in table order with the ranks of their names; empty when all names differ.
std::vector<trankkey> rankkeys(const std::vector<tsortkey>& sorted, tsortwork& work) {
  std::vector<trankkey> keys(sorted.size());
  uint32_t rank = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) {
      ++work.comparisons;
      rank += before(sorted[i - 1], sorted[i]) ? 1 : 0;
    }
    keys[sorted[i].slot] = {rank, sorted[i].slot};
  }
  if (rank + 1 == sorted.size()) {
    keys.clear();
  }
  return keys;
}

// The slots of the table in sorted order.
std::vector<uint32_t> sortedslots(const tentrytable& entries, tsortwork& work) {
  std::vector<tsortkey> sorted = inorder(entries, work);
  std::vector<trankkey> ranked = rankkeys(sorted, work);
  std::vector<uint32_t> slots(entries.size());
  if (ranked.empty()) {
    std::transform(sorted.begin(), sorted.end(), slots.begin(),
                   [](const tsortkey& key) { return key.slot; });
    return slots;
  }
  sorted = {};
  tboundedquicksort(ranked, work).run();
  std::transform(ranked.begin(), ranked.end(), slots.begin(),
                 [](const trankkey& key) { return key.slot; });
  return slots;
}

} // namespace

uint64_t quicksortbudget(size_t count) {
  return 4 * static_cast<uint64_t>(count) * (std::bit_width(count) + 4);
}

tsortwork sortbyname(tentrytable& entries) {
  tsortwork work;
  work.budget = quicksortbudget(entries.size());
  if (strictlyascending(entries, work)) {
    return work;
  }
  std::vector<uint32_t> slots = sortedslots(entries, work);
  tentrytable sorted;
  sorted.reserve(entries.size());
  for (uint32_t slot : slots) {
    sorted.push_back(std::move(entries[slot]));
  }
  entries = std::move(sorted);
  return work;
}

} // namespace pckx
