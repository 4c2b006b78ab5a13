// The directory fix-up: the repaired tables of hand-made cases, the sort's order among equal
// names, and random tables whose listing must show the tree that their names imply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"

namespace {

// One table entry in plain values. The defaults let a case name just a path: {"/a"} is a file of
// size 0, time 0 and no attribute bits.
struct trow {
  std::string name; // UTF-8
  bool isdir = false;
  int32_t size = 0;
  double time = 0;
  uint32_t attributes = 0;
};

// Rows are compared as text, so that a failed expectation prints what differs. The name is
// appended outside the fixed buffer and may have any length, as the cases with names of 10000
// characters need. %g keeps six significant digits, so times in the tests must differ within
// those.
std::string describe(const trow& row) {
  char text[96];
  std::snprintf(text, sizeof text, " %s size=%d time=%g attributes=%08X",
                row.isdir ? "dir" : "file", row.size, row.time, row.attributes);
  return row.name + text;
}

std::vector<std::string> describe(const std::vector<trow>& rows) {
  std::vector<std::string> lines;
  for (const trow& row : rows) {
    lines.push_back(describe(row));
  }
  return lines;
}

// An archive whose reading puts the given rows into the table and fixes it up. Its directory
// entries are marked, to show that the fix-up makes them through newentry.
class ttable : public tdiraccessarchive {
public:
  // Stored in an entry's offset by newentry below. Entries that readdirectory copies from the rows
  // do not get it, which is how the tests tell the two kinds apart.
  static constexpr int32_t madebynewentry = 4711;

  explicit ttable(std::vector<trow> rows) : rows_(std::move(rows)) {}

  // Fills the table in the order of the rows and runs the fix-up last, so that it sees the
  // complete table. If it raises, the entries are already in place and table() can still show
  // them.
  void readdirectory() override {
    for (const trow& row : rows_) {
      // Built directly and not through newentry, which would put the mark of a made directory on a
      // stored entry.
      auto entry = std::make_unique<tdbentry>();
      entry->name = ansitowide(row.name);
      entry->isdir = row.isdir;
      entry->size = row.size;
      entry->time = row.time;
      entry->attributes = row.attributes;
      entries.push_back(std::move(entry));
    }
    fixdirectory();
  }

  std::unique_ptr<tdbentry> newentry() override {
    auto entry = tdiraccessarchive::newentry();
    entry->offset = madebynewentry;
    return entry;
  }

  // The table as rows again, in its current order. The result can be compared through describe or
  // handed to another ttable, as the last test does to repeat the fix-up.
  std::vector<trow> table() {
    std::vector<trow> rows;
    for (const auto& entry : entries) {
      rows.push_back(
          {widetoansi(entry->name), entry->isdir, entry->size, entry->time, entry->attributes});
    }
    return rows;
  }

  using tdiraccessarchive::sortentries;

private:
  std::vector<trow> rows_;
};

std::vector<trow> fixed(std::vector<trow> rows) {
  ttable archive(std::move(rows));
  archive.ensureloaded();
  return archive.table();
}

// Short form for an expected or stored directory row; its size is 0.
trow dir(std::string name, double time = 0, uint32_t attributes = 0) {
  return {std::move(name), true, 0, time, attributes};
}

// A table before the fix-up and the exact order and contents expected after it; the title is
// printed when the two differ.
struct tcase {
  const char* title;
  std::vector<trow> input;
  std::vector<trow> expected;
};

TEST(fixdirectory, repairsthetablesofthecases) {
  // Top byte 2 is what makes an attribute word count for its directory: below, words of 0x00000644
  // and 0x03000644 leave no trace, while shared | 0644 gives the directory shared | 0755.
  const uint32_t shared = 0x02000000;
  // A "/" further than 9999 code units behind the directory's path is not looked at.
  const std::string far = "/" + std::string(9999, 'd') + "/x";
  // One "d" less than far: the second "/" is at index 9999 and is still found, where that of far
  // is at index 10000. At index 9999 near has "/" and far has "d", so near sorts ahead although it
  // is the shorter name.
  const std::string near = "/" + std::string(9998, 'd') + "/x";
  const std::vector<tcase> cases = {
      {"names at the root only keep their order",
       {{"/c"}, {"/a"}, {"/b"}},
       {{"/c"}, {"/a"}, {"/b"}}},
      {"negative sizes go also when nothing else is repaired",
       {{"/b"}, {"/x", false, -5}, {"/a"}},
       {{"/b"}, {"/a"}}},
      {"negative sizes go before the check", {{"/n", false, -1}, {"/m/k"}}, {dir("/m"), {"/m/k"}}},
      {"a subdirectory sorts where its contents begin",
       {{"/c"}, {"/a/b"}, {"/a.txt"}, {"/a-b"}},
       {{"/a-b"}, {"/a.txt"}, dir("/a"), {"/a/b"}, {"/c"}}},
      {"levels close and open in one step",
       {{"/a/b/c"}, {"/a/b.txt"}, {"/a/b-x"}},
       {dir("/a"), {"/a/b-x"}, {"/a/b.txt"}, dir("/a/b"), {"/a/b/c"}}},
      {"a table in order with its directory entry is left alone",
       {dir("/a", 7, 0x1234), {"/a/x"}, {"/a/y"}, {"/b"}},
       {dir("/a", 7, 0x1234), {"/a/x"}, {"/a/y"}, {"/b"}}},
      {"also when it is not sorted",
       {{"/c"}, dir("/b"), dir("/b/d"), {"/b/d/x"}, {"/b/a"}, {"/a"}},
       {{"/c"}, dir("/b"), dir("/b/d"), {"/b/d/x"}, {"/b/a"}, {"/a"}}},
      {"split contents are sorted and the stored entry is kept",
       {dir("/a", 7, 0x1234), {"/a/x"}, {"/b"}, {"/a/y"}},
       {dir("/a", 7, 0x1234), {"/a/x"}, {"/a/y"}, {"/b"}}},
      {"a directory entry not ahead of its contents is recognised",
       {{"/a/x"}, dir("/a", 7, 0x1234)},
       {dir("/a", 7, 0x1234), {"/a/x"}}},
      {"contents split behind a second entry of their directory are joined",
       {dir("/a", 1), {"/a/x"}, dir("/a", 2), {"/a/y"}},
       {dir("/a", 2), dir("/a", 1), {"/a/x"}, {"/a/y"}}},
      {"names differing in case make separate directories",
       {{"/a/y"}, {"/A/x"}},
       {dir("/A"), {"/A/x"}, dir("/a"), {"/a/y"}}},
      {"a file and a directory of one name", {{"/x/y"}, {"/x"}}, {{"/x"}, dir("/x"), {"/x/y"}}},
      {"a directory takes the time its first subdirectory passes up and of the members before it",
       {{"/p/b", false, 0, 1}, {"/p/c/a", false, 0, 3}, {"/p/z.txt", false, 0, 5}},
       {dir("/p", 3),
        {"/p/b", false, 0, 1},
        dir("/p/c", 3),
        {"/p/c/a", false, 0, 3},
        {"/p/z.txt", false, 0, 5}}},
      {"without subdirectories a directory takes the latest time of its members",
       {{"/p/a", false, 0, 4}, {"/p/b", false, 0, 2}},
       {dir("/p", 4), {"/p/a", false, 0, 4}, {"/p/b", false, 0, 2}}},
      {"attribute words gather with execute bits for read bits, from direct members only",
       {{"/p/x", false, 0, 0, shared | 0644},
        {"/p/y", false, 0, 0, shared | 0400},
        {"/q/z", false, 0, 0, 0644},
        {"/r/s/t", false, 0, 0, shared | 0644},
        {"/u", false, 0, 0, 0x03000644}},
       {dir("/p", 0, shared | 0755),
        {"/p/x", false, 0, 0, shared | 0644},
        {"/p/y", false, 0, 0, shared | 0400},
        dir("/q"),
        {"/q/z", false, 0, 0, 0644},
        dir("/r"),
        dir("/r/s", 0, shared | 0755),
        {"/r/s/t", false, 0, 0, shared | 0644},
        {"/u", false, 0, 0, 0x03000644}}},
      {"a far \"/\" is not seen by the check", {{"/b"}, {far}, {"/a"}}, {{"/b"}, {far}, {"/a"}}},
      {"nor by the insertion", {{far}, {near}}, {dir(near.substr(0, 9999)), {near}, {far}}},
      {"equal names end in the order of the sort's partitions",
       {{"/d/b", false, 1}, {"/d/a"}, {"/d/b", false, 2}, {"/d/b", false, 3}},
       {dir("/d"), {"/d/a"}, {"/d/b", false, 3}, {"/d/b", false, 2}, {"/d/b", false, 1}}},
  };
  for (const tcase& c : cases) {
    EXPECT_EQ(describe(fixed(c.input)), describe(c.expected)) << c.title;
  }
}

// The input has no directory rows, so the three directories expected, /a, /a/b and /d, must be
// made by the fix-up. Entries are checked both ways: a directory has the mark and a file lacks it.
TEST(fixdirectory, makesdirectoryentriesthroughnewentry) {
  ttable archive({{"/a/b/c"}, {"/d/e"}, {"/f"}});
  archive.ensureloaded();
  int made = 0;
  for (const auto& entry : archive.entries) {
    EXPECT_EQ(entry->isdir, entry->offset == ttable::madebynewentry) << widetoansi(entry->name);
    made += entry->isdir ? 1 : 0;
  }
  EXPECT_EQ(made, 3);
}

TEST(fixdirectory, anamewithoutleadingslashraisesandkeepsthetable) {
  // Both expected tables are sorted already, as the sort runs before the name is rejected. In the
  // first, "x" sorts behind "/a/b" and is met before any directory is inserted: the walk goes from
  // the table's end to its start.
  const std::vector<std::pair<std::vector<trow>, std::vector<trow>>> cases = {
      {{{"x"}, {"/a/b"}}, {{"/a/b"}, {"x"}}},
      // ".x" sorts ahead of "/", so the walk has inserted /a when it meets it.
      {{{"/a/b"}, {".x"}}, {{".x"}, dir("/a"), {"/a/b"}}},
  };
  for (const auto& [input, expected] : cases) {
    ttable archive(input);
    try {
      archive.ensureloaded();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
      EXPECT_EQ(error.message(), "error: expected dirfixlist entries");
      EXPECT_STREQ(error.classname(), "Exception");
    }
    // Runs after the handler, so the table is compared in the state in which the exception left
    // it.
    EXPECT_EQ(describe(archive.table()), describe(expected));
  }
}

// The quicksort as a plain recursion, to hold the table's sort to the same order of equal names.
void plainquicksort(std::vector<trow>& rows, int left, int right) {
  // A copy, since the swaps below can move another row into the middle position while the
  // partition still compares with this name.
  const std::string pivot = rows[(left + right) / 2].name;
  int i = left;
  int j = right;
  do {
    // Names are compared as UTF-16 code units, not as the UTF-8 bytes of the rows; the two orders
    // differ for characters beyond 16 bits.
    while (ansitowide(rows[i].name) < ansitowide(pivot)) {
      ++i;
    }
    while (ansitowide(pivot) < ansitowide(rows[j].name)) {
      --j;
    }
    // Rows equal to the pivot are swapped too, which is what reorders equal names. With /d/b of
    // sizes 1, 2, 3 and the pivot /d/b, the outer two change places, the middle one is swapped
    // with itself, and the sizes end as 3, 2, 1. Skipping equal names here would give another
    // order than the table's.
    if (i <= j) {
      std::swap(rows[i], rows[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (left < j) {
    plainquicksort(rows, left, j);
  }
  if (i < right) {
    plainquicksort(rows, i, right);
  }
}

TEST(fixdirectory, sortorderofequalnamesisthatofthequicksort) {
  std::mt19937 random(12345);
  // Also a character beyond 16 bits, whose first code unit sorts below that of U+FFFD although
  // its first byte sorts above.
  const std::vector<std::string> names = {"/a",  "/b",  "/B", "/\xC3\xA9",    "/\xF0\x9F\x98\x80",
                                          "/a-", "/a/", "/",  "/\xEF\xBF\xBD"};
  for (int round = 0; round < 300; ++round) {
    // From 0 to 59 rows, so that the empty table is covered as well.
    std::vector<trow> rows(random() % 60);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Between two and nine different names depending on the round, so that many rows share a
      // name. The size holds the row's index and tells rows of one name apart after sorting.
      rows[i] = {names[random() % (round % 8 + 2)], false, static_cast<int32_t>(i)};
    }
    // Starts empty and is filled by hand without ensureloaded, so that sortentries is tested
    // without the rest of the fix-up.
    ttable archive({});
    for (const trow& row : rows) {
      auto entry = std::make_unique<tdbentry>();
      entry->name = ansitowide(row.name);
      entry->size = row.size;
      archive.entries.push_back(std::move(entry));
    }
    archive.sortentries();
    // The recursion reads a pivot before it checks its bounds, so it must not be called for an
    // empty range.
    if (!rows.empty()) {
      plainquicksort(rows, 0, static_cast<int>(rows.size()) - 1);
    }
    ASSERT_EQ(describe(archive.table()), describe(rows)) << "round " << round;
  }
}

// The tree that a table's names imply, and what listing it must show.
struct tnode {
  // Keyed by single path components in UTF-16, without "/".
  std::map<std::u16string, trow> files;
  std::map<std::u16string, tnode> dirs;
};

// Exactly one of file and dir is set. Both point into the tnode that was listed, which must
// outlive the member.
struct tmember {
  std::u16string key; // a directory's name with "/": its contents begin there
  const trow* file = nullptr;
  const tnode* dir = nullptr;
  std::u16string name;
};

// The members in the order the sorted table gives them. For the files "a.txt" and "a-b" beside a
// directory "a" the keys are "a-b", "a.txt", "a/", as "-" and "." sort below "/". File names
// contain no "/", so no two keys are equal and the result does not depend on how std::sort treats
// ties.
std::vector<tmember> ordered(const tnode& node) {
  std::vector<tmember> members;
  for (const auto& [name, row] : node.files) {
    members.push_back({name, &row, nullptr, name});
  }
  for (const auto& [name, sub] : node.dirs) {
    members.push_back({name + u"/", nullptr, &sub, name});
  }
  std::sort(members.begin(), members.end(),
            [](const tmember& a, const tmember& b) { return a.key < b.key; });
  return members;
}

// A made directory's time: that of its first subdirectory and of the members before it, or
// else the latest of its members; its attribute word: gathered from its files.
trow directoryrow(const std::string& path, const tnode& node) {
  trow row = dir(path);
  bool subdirectory = false;
  for (const tmember& member : ordered(node)) {
    if (member.dir) {
      if (!subdirectory) {
        // The time comes from the subdirectory's own row, so it passes up through several levels.
        // The path is irrelevant here and left empty.
        row.time = std::max(directoryrow("", *member.dir).time, row.time);
        subdirectory = true;
      }
      // A subdirectory adds nothing to the attribute word, so /r stays at 0 when just /r/s/t has a
      // gathered word.
      continue;
    }
    // Files behind the first subdirectory no longer count for the time, though their attribute
    // words are still gathered below. Members of times 1, 3 (a directory) and 5 in this order give
    // 3.
    if (!subdirectory) {
      row.time = std::max(row.time, member.file->time);
    }
    uint32_t word = member.file->attributes;
    if (word >> 24 == 2) {
      // 0x124 is octal 0444, the three read bits; shifted right by two they are the execute bits.
      // 0644 thus adds 0111 and becomes 0755, and 0400 becomes 0500.
      row.attributes |= word | ((word & 0x124) >> 2);
    }
  }
  return row;
}

// Puts a directory's line ahead of its contents, as the table does. The root itself gets no line;
// its path is "", so that its children begin with "/".
void expectedwalk(const tnode& node, const std::string& path, std::vector<std::string>& lines) {
  for (const tmember& member : ordered(node)) {
    std::string child = path + "/" + widetoansi(member.name);
    if (member.file) {
      lines.push_back(describe(*member.file));
    } else {
      lines.push_back(describe(directoryrow(child, *member.dir)));
      expectedwalk(*member.dir, child, lines);
    }
  }
}

// Lists path and, while its listing stays open, each directory in it.
void listedwalk(tdiraccessarchive& archive, const std::string& path,
                std::vector<std::string>& lines) {
  // Local to this call, so the recursion for a subdirectory uses its own search and the outer one
  // can go on with findnext afterwards.
  tdiraccessentry info;
  for (int32_t result = archive.findfirst(ansitowide(path), info); result == 0;
       result = archive.findnext(info)) {
    std::string child = path + "/" + widetoansi(info.name);
    lines.push_back(describe({child, info.isdir, info.size, info.time, info.attributes}));
    if (info.isdir) {
      listedwalk(archive, child, lines);
    }
  }
  // Also reached when findfirst found nothing, as in an empty table.
  archive.findclose(info);
}

// Random tables of files whose paths, compared case-insensitively, name one thing each: so every
// folded directory lookup of the listing has one answer.
class trandomtable {
public:
  explicit trandomtable(uint32_t seed) : random_(seed) {}

  std::vector<trow> make(bool rootonly) {
    std::vector<trow> rows;
    size_t count = random_() % 40;
    while (rows.size() < count) {
      trow row = randomrow(rootonly ? 1 : 1 + random_() % 4);
      // Rows of negative size are dropped by the fix-up before anything else, so they may clash
      // with other names and do not claim theirs. A rejected row is drawn anew until count rows
      // are reached.
      if (row.size < 0 || claim(row.name)) {
        rows.push_back(row);
      }
    }
    return rows;
  }

  // Follows the name from behind its leading "/", creating directories on the way. For "/a/b/c" it
  // enters "a" and "b" and stores the row under "c".
  static void add(tnode& root, const trow& row) {
    tnode* node = &root;
    std::u16string name = ansitowide(row.name);
    size_t start = 1;
    for (size_t slash; (slash = name.find(u'/', start)) != std::u16string::npos;
         start = slash + 1) {
      node = &node->dirs[name.substr(start, slash - start)];
    }
    node->files[name.substr(start)] = row;
  }

private:
  trow randomrow(size_t depth) {
    // "-", "." and the space sort below "/", which sets files such as "/a-" ahead of the contents
    // of "/a". The two cases of "a" produce the clashes that claim rejects.
    static const std::string alphabet = "aAb-. ";
    static const std::vector<uint32_t> words = {
        0, 0644, 0x02000000 | 0644, 0x02000000 | 0400, 0x02000000 | 0111, 0x03000000 | 0444};
    trow row;
    for (size_t level = 0; level < depth; ++level) {
      row.name += "/";
      // Short directory names, so that directories are shared.
      size_t length = level + 1 < depth ? 1 : 1 + random_() % 3;
      for (; length > 0; --length) {
        row.name += alphabet[random_() % alphabet.size()];
      }
    }
    // About one row in ten has a negative size.
    row.size = random_() % 10 == 0 ? -1 : static_cast<int32_t>(random_() % 100);
    row.time = static_cast<double>(random_() % 6);
    row.attributes = words[random_() % words.size()];
    return row;
  }

  // Takes the name and the directories above it, unless one of them is taken already by another
  // spelling or as the other kind.
  bool claim(const std::string& name) {
    // For "/a/b/c" these are "/a" and "/a/b" as directories and the name itself as a file.
    std::vector<std::pair<std::string, char>> paths;
    for (size_t slash = name.find('/', 1); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      paths.emplace_back(name.substr(0, slash), 'd');
    }
    paths.emplace_back(name, 'f');
    for (const auto& [path, kind] : paths) {
      auto taken = claimed_.find(asciilower(path));
      // A path taken before is acceptable just for a directory spelled the same way, so that files
      // can share it. The test for 'f' rejects a second file of the same name.
      if (taken != claimed_.end() &&
          (taken->second.first != path || taken->second.second != kind || kind == 'f')) {
        return false;
      }
    }
    // Recorded after all paths have passed, so that a rejected name leaves nothing claimed.
    for (const auto& [path, kind] : paths) {
      claimed_[asciilower(path)] = {path, kind};
    }
    return true;
  }

  std::mt19937 random_;
  std::map<std::string, std::pair<std::string, char>> claimed_;
};

TEST(fixdirectory, listingofrandomtablesshowsthetreetheirnamesimply) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    trandomtable generator(seed);
    // Every eighth seed gives names at the root alone, for tables that the fix-up must leave in
    // their order.
    std::vector<trow> rows = generator.make(seed % 8 == 0);
    // Rows of negative size do not count: they are gone before the fix-up looks for directories,
    // so a nested name among them must not cause a sort.
    bool nested = std::any_of(rows.begin(), rows.end(), [](const trow& row) {
      return row.size >= 0 && row.name.find('/', 1) != std::string::npos;
    });

    std::vector<std::string> expected;
    if (!nested) { // a table without directories keeps its order
      for (const trow& row : rows) {
        if (row.size >= 0) {
          expected.push_back(describe(row));
        }
      }
    } else {
      tnode root;
      for (const trow& row : rows) {
        if (row.size >= 0) {
          trandomtable::add(root, row);
        }
      }
      expectedwalk(root, "", expected);
    }

    ttable archive(rows);
    std::vector<std::string> listed;
    listedwalk(archive, "", listed);
    ASSERT_EQ(listed, expected) << "seed " << seed;
    // Nothing in the table that the listing does not show.
    ASSERT_EQ(archive.entries.size(), expected.size()) << "seed " << seed;
    // The repaired table, read again, is in order already and stays as it is.
    ASSERT_EQ(describe(fixed(archive.table())), describe(archive.table())) << "seed " << seed;
  }
}

} // namespace
