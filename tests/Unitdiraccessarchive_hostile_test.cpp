// Bounded work on hostile tables: orders that drive the fix-up's quicksort to quadratic time,
// counted in comparisons against the sort's bound, next to ordinary orders that must keep the
// quicksort's exact order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive_index.h"
#include "diraccess/Unitdiraccessarchive_sort.h"
#include "tests/reference/fixup.h"
#include "tests/support/hostiletables.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

namespace {

// n log2 n, rounded up, as the sort's bounds count it.
uint64_t nlogn(size_t count) {
  return static_cast<uint64_t>(count) * static_cast<uint64_t>(std::bit_width(count));
}

std::string numbered(const char* directory, uint32_t value) {
  char name[48];
  std::snprintf(name, sizeof name, "/%s/%08u", directory, value);
  return name;
}

// Names numbered by values, in the values' order.
std::vector<std::string> namesof(const std::vector<uint32_t>& values) {
  std::vector<std::string> names;
  for (uint32_t value : values) {
    names.push_back(numbered("d", value));
  }
  return names;
}

// The whole of sortbyname's work on a table stays within a small multiple of n log2 n: the
// quicksort's budget, what overshoots it in the partition that spends it, and the n log n sorts
// around it.
void expectbounded(const tsortwork& work, size_t count) {
  EXPECT_LE(work.comparisons, work.budget + 12 * nlogn(count) + 4 * count);
}

TEST(hostile, killerorderdrivesthequicksorttoquadratictime) {
  uint64_t comparisons = 0;
  std::vector<uint32_t> values = quicksortkiller(3000, &comparisons);
  EXPECT_GT(comparisons, 3000ull * 3000 / 5);
  std::vector<uint32_t> counted = values;
  std::sort(counted.begin(), counted.end());
  for (uint32_t value = 0; value < counted.size(); ++value) {
    ASSERT_EQ(counted[value], value); // a permutation
  }
}

// Tables that spend the budget: the killer order with one pair of equal names, and names that
// rise and fall again, each value twice. The rule finishes them: in name order, equal names in
// their order in the table as read.
TEST(hostile, tablesthatspendthebudgetarefinishedbytherule) {
  const size_t count = 12000;
  std::vector<uint32_t> organpipe;
  for (uint32_t i = 0; i < count; ++i) {
    organpipe.push_back(i < count / 2 ? i : static_cast<uint32_t>(count) - i);
  }
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"killer order", hostilenames(count)}, {"organ pipe", namesof(organpipe)}};
  for (const auto& [label, names] : cases) {
    SCOPED_TRACE(label);
    tentrytable table = tableofnames(names);
    tsortwork work = sortbyname(table);
    EXPECT_GT(work.ruleranges, 0u);
    expectbounded(work, count);
    ASSERT_EQ(table.size(), count);
    for (size_t i = 1; i < table.size(); ++i) {
      const tdbentry& a = *table[i - 1];
      const tdbentry& b = *table[i];
      ASSERT_TRUE(a.name < b.name || (a.name == b.name && a.storedsize < b.storedsize)) << i;
    }
  }
}

// The orders a writer gives, with many equal names, at a size where a departure would show:
// the exact order of the quicksort, well within the budget.
TEST(hostile, ordinaryorderskeeptheexactorderofthequicksort) {
  const uint32_t count = 20000;
  std::mt19937 random(2024);
  auto below = [&](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
  std::vector<std::pair<const char*, std::vector<uint32_t>>> orders;
  auto add = [&](const char* label, auto value) {
    std::vector<uint32_t> values(count);
    for (uint32_t i = 0; i < count; ++i) {
      values[i] = value(i);
    }
    orders.emplace_back(label, std::move(values));
  };
  add("random, 100 names", [&](uint32_t) { return below(100); });
  add("random, count / 3 names", [&](uint32_t) { return below(count / 3); });
  add("sorted, pairs", [](uint32_t i) { return i / 2; });
  add("reverse-sorted, pairs", [](uint32_t i) { return (count - i) / 2; });
  add("all equal", [](uint32_t) { return 7u; });
  add("sawtooth", [](uint32_t i) { return i % 1000; });
  add("rotated, one pair", [](uint32_t i) { return i == 0 ? 1u : (i + count / 3) % count; });
  add("blocks reversed", [](uint32_t i) { return (i / 1000) * 1000 + 999 - i % 1000; });
  for (const auto& [label, values] : orders) {
    SCOPED_TRACE(label);
    tentrytable table = tableofnames(namesof(values));
    tentrytable expected = copyof(table);
    reference::quicksort(expected, 0, static_cast<int32_t>(expected.size()) - 1);
    tsortwork work = sortbyname(table);
    EXPECT_EQ(work.ruleranges, 0u);
    EXPECT_LE(work.comparisons, 8 * nlogn(count));
    ASSERT_EQ(describe(table), describe(expected));
  }
}

thashkey keyfrom(unsigned char first) {
  thashkey key;
  for (unsigned char& byte : key.bytes) {
    byte = first++;
  }
  return key;
}

// Whether the low half of hash, which picks the start slot, falls into the first 1/1024 of the
// slots, whatever their number.
bool instartwindow(uint64_t hash) {
  return (hash & 0xFFFFFFFFu) < (uint64_t{1} << 22);
}

// Names picked so that their probes under a known key start within a few slots of one another,
// in the exact index and in the folded one: one cluster, whose n names cost n squared / 2 probes
// to find. Under another key, as a run draws it, they cost a few probes each.
TEST(hostile, namesclusteredagainstaknownkeyspreadunderanother) {
  const size_t count = 2000;
  const thashkey known = keyfrom(1);
  struct tcase {
    const char* label;
    std::function<bool(const std::u16string&)> pick;
    std::function<size_t(const tarchiveindex&, const std::u16string&)> probes;
  };
  const std::vector<tcase> cases = {
      {"exact",
       [&](const std::u16string& name) {
         return instartwindow(keyedhash(known, name.data(), name.size() * sizeof(char16_t)));
       },
       [](const tarchiveindex& index, const std::u16string& name) {
         return index.exactprobes(name);
       }},
      {"folded",
       [&](const std::u16string& name) {
         std::string folded = foldedform(name);
         return instartwindow(keyedhash(known, folded.data(), folded.size()));
       },
       [](const tarchiveindex& index, const std::u16string& name) {
         return index.foldedprobes(foldedform(name));
       }},
  };
  for (const tcase& test : cases) {
    SCOPED_TRACE(test.label);
    std::vector<std::string> names;
    for (const std::u16string& name : pickednames(count, test.pick)) {
      names.emplace_back(name.begin(), name.end());
    }
    tentrytable table = tableofnames(names);
    auto work = [&](const thashkey& key) {
      tarchiveindex index(table, key);
      size_t probes = 0;
      for (size_t i = 0; i < table.size(); ++i) {
        probes += test.probes(index, table[i]->name);
        EXPECT_EQ(index.firstfolded(foldedform(table[i]->name)), static_cast<int32_t>(i));
      }
      return probes;
    };
    EXPECT_GT(work(known), count * count / 4);
    EXPECT_LE(work(keyfrom(101)), 4 * count);
    EXPECT_LE(work(runhashkey()), 4 * count);
  }
  EXPECT_NE(runhashkey().bytes, thashkey().bytes);
}

} // namespace
