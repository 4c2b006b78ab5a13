// The lookup index: findentry, stat and the listing on random tables against the linear searches
// in table order of tests/reference/lookup.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"
#include "tests/reference/lookup.h"
#include "tests/support/lookupanswers.h"
#include "tests/support/randomtables.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

namespace {

TEST(index, randomlookupsmatchthelinearsearches) {
  for (uint32_t round = 0; round < 1000; ++round) {
    trandomtables generator(100000 + round);
    tentrytable input = generator.table(generator.tablesize(round));
    SCOPED_TRACE("round " + std::to_string(round));
    ttablearchive archive(copyof(input), generator.chance(2));
    try {
      archive.ensureloaded();
    } catch (const Exception&) {
      continue; // a name without its leading "/"
    }
    tentrytable table = copyof(archive.entries);

    // Every entry's own path in table order, as a walk opens its files, then paths of all kinds.
    std::vector<std::u16string> paths;
    for (size_t i = 0; i < std::min<size_t>(table.size(), 150); ++i) {
      paths.push_back(table[i]->name);
    }
    for (size_t i = 0; i < std::min<size_t>(table.size(), 150) + 20; ++i) {
      paths.push_back(generator.path(table));
    }
    for (const std::u16string& path : paths) {
      ASSERT_EQ(lookups(archive, path), lookups(table, path)) << widetoansi(path);
    }

    // A table that grows after its first lookups is indexed again once its index is dropped.
    tentrytable more = generator.table(1 + generator.below(5));
    for (const auto& entry : more) {
      archive.entries.push_back(std::make_unique<tdbentry>(*entry));
      table.push_back(std::make_unique<tdbentry>(*entry));
    }
    archive.invalidateindex();
    archive.ensureloaded();
    for (const auto& entry : more) {
      ASSERT_EQ(archive.findentry(swapcase(entry->name)),
                reference::findentry(table, swapcase(entry->name)));
      ASSERT_EQ(archive.findentry(entry->name), reference::findentry(table, entry->name));
    }
  }
}

} // namespace
