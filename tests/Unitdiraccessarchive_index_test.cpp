// The lookup index: findentry, stat and the listing on random tables against the linear searches
// in table order of tests/reference/lookup.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"
#include "tests/reference/lookup.h"
#include "tests/support/randomtables.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

namespace {

// Whatever findentry, stat and the listing give, as lines to compare.
std::vector<std::string> lookups(tdiraccessarchive& archive, const std::u16string& path) {
  std::vector<std::string> lines;
  int32_t found = archive.findentry(path);
  lines.push_back("findentry " +
                  (found < 0 ? std::string("-1") : describe(archive.entries[found].get())));
  tdiraccessentry info;
  info.name = u"untouched";
  int32_t result = archive.stat(path, info);
  lines.push_back("stat " + std::to_string(result) + " " + widetoansi(info.name) + " " +
                  std::to_string(info.size) + (info.isdir ? " dir" : " file"));
  for (result = archive.findfirst(path, info); result == 0; result = archive.findnext(info)) {
    lines.push_back("member " + widetoansi(info.name) + (info.isdir ? " dir" : " file"));
  }
  archive.findclose(info);
  return lines;
}

std::vector<std::string> lookups(const tentrytable& table, const std::u16string& path) {
  std::vector<std::string> lines;
  int32_t found = reference::findentry(table, path);
  lines.push_back("findentry " + (found < 0 ? std::string("-1") : describe(table[found].get())));
  int32_t stated = reference::statentry(table, path);
  const tdbentry* entry = stated >= 0 ? table[stated].get() : nullptr;
  lines.push_back(stated == -1 ? "stat 1 untouched 0 file"
                  : entry      ? "stat 0 " + widetoansi(extractname(entry->name)) + " " +
                                std::to_string(entry->size) + (entry->isdir ? " dir" : " file")
                          : std::string("stat 0  0 dir"));
  for (int32_t member : reference::listing(table, path)) {
    const tdbentry& listed = *table[static_cast<size_t>(member)];
    lines.push_back("member " + widetoansi(extractname(listed.name)) +
                    (listed.isdir ? " dir" : " file"));
  }
  return lines;
}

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
