// The fix-up's sort: the order it gives, equal names included, is that of the step-by-step
// quicksort of tests/reference/fixup.h.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "tests/reference/fixup.h"
#include "tests/support/randomtables.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

namespace {

// The table sorted by the engine and by the quicksort, described.
void expectsortedalike(const tentrytable& input) {
  ttablearchive archive(copyof(input), false);
  archive.ensureloaded();
  archive.sortentries();
  tentrytable table = copyof(input);
  if (!table.empty()) {
    reference::quicksort(table, 0, static_cast<int32_t>(table.size()) - 1);
  }
  ASSERT_EQ(describe(archive.entries), describe(table));
}

TEST(sort, equalnamesendintheorderofthequicksort) {
  std::mt19937 random(12345);
  // Also a character beyond 16 bits, whose first code unit sorts below that of U+FFFD although
  // its first byte sorts above.
  const std::vector<std::string> names = {"/a",  "/b",  "/B", "/\xC3\xA9",    "/\xF0\x9F\x98\x80",
                                          "/a-", "/a/", "/",  "/\xEF\xBF\xBD"};
  for (int round = 0; round < 300; ++round) {
    std::vector<trow> rows(random() % 60);
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i] = {names[random() % (round % 8 + 2)], false, static_cast<int32_t>(i)};
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(expectsortedalike(tableof(rows)));
  }
}

// Tables with equal names aplenty, and tables in order already.
TEST(sort, randomtablessortlikethequicksort) {
  for (uint32_t round = 0; round < 2000; ++round) {
    trandomtables generator(round);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(expectsortedalike(generator.table(generator.tablesize(round))));
  }
}

} // namespace
