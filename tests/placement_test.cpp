// Placement: the one order and the one set of refusals that pck extract, test, list, cat, mount and
// convert and the Python module all follow. Each case is a table, and the placement it gets: a
// line per directory ("name/"), per file ("name") and per refused entry ("name: reason").
#include <gtest/gtest.h>

#include "extraction/placement.h"
#include "platform/stream.h"
#include "tests/support/pckwriter.h"

using namespace pckx;

namespace {

std::string placed(const std::vector<pckentry>& entries, int32_t strip) {
  std::unique_ptr<tpckarchive> archive =
      tpckarchive::open(std::make_unique<tmemorystream>(writepck(entries)));
  std::string lines;
  for (const tplaced& place : extractionorder(*archive, strip)) {
    lines += std::string(place.local) + (place.isdir() ? "/" : "");
    lines += place.refusal ? std::string(": ") + place.refusal + "\n" : "\n";
  }
  return lines;
}

TEST(placement, ordersandrefusesasextractionwrites) {
  const std::string unsafe = ": unsafe path\n";
  struct {
    std::string what;
    std::vector<pckentry> entries;
    int32_t strip;
    std::string expected;
  } cases[] = {
      {"byte order, each directory before its first member",
       {pckfile("b/y", "1"), pckfile("a", "2"), pckfile("B/x", "3")},
       0,
       "B/\nB/x\na\nb/\nb/y\n"},
      {"a repeated name: the first in table order is written",
       {pckfile("z", "1"), pckfile("d/a", "2"), pckfile("d/a", "3")},
       0,
       "d/\nd/a\nd/a: name repeated in the table (its first entry is extracted)\nz\n"},
      {"a refused path implies no directory",
       {pckfile("x/../y", "1"), pckfile("w", "2")},
       0,
       "w\nx/../y" + unsafe},
      {"a file where a written path needs a directory; a refused one needs none",
       {pckfile("a", "1"), pckfile("a/b", "2"), pckfile("c", "3"), pckfile("c/../d", "4")},
       0,
       "a: a file where other entries need a directory\na/\na/b\nc\nc/../d" + unsafe},
      {"a negative size", {{"n", "x", 0, -1}}, 0, "n: negative size in the table\n"},
      {"stripped components: entries with no more are left out, equal rests are repeats",
       {pckfile("top", "1"), pckfile("p/a", "2"), pckfile("q/a", "3"), pckfile("q/r/s", "4")},
       1,
       "a\na: name repeated in the table (its first entry is extracted)\nr/\nr/s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placed(c.entries, c.strip), c.expected);
  }
}

} // namespace
