// The directory fix-up: the repaired tables of hand-made cases, random tables whose listing must
// show the tree their names imply, and random tables against the step-by-step form of
// tests/reference/fixup.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"
#include "tests/reference/fixup.h"
#include "tests/support/randomtables.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

namespace {

// Loads the rows with the repair switched on and returns the resulting table in its final order.
// checkasks passes false instead, to get the table unrepaired.
std::vector<trow> fixed(const std::vector<trow>& rows) {
  ttablearchive archive(rows, true);
  archive.ensureloaded();
  return rowsof(archive.entries);
}

struct tcase {
  const char* title;
  std::vector<trow> input;
  std::vector<trow> expected;
};

TEST(fixdirectory, repairsthetablesofthecases) {
  // The top byte 2 marks the attribute words that a made directory gathers from its files; words
  // with top byte 0 or 3 in the cases below add nothing.
  const uint32_t shared = 0x02000000;
  // A "/" further than 9999 code units behind the directory's path is not looked at.
  const std::string far = "/" + std::string(9999, 'd') + "/x";
  // The second "/" stands at index 9999 here and at index 10000 in far. That one unit decides
  // whether the name gets a directory entry.
  const std::string near = "/" + std::string(9998, 'd') + "/x";
  // Row order is part of each expectation. Names compare by code unit, and "-", "." and "/" follow
  // one another in that order, so "/a-b" and "/a.txt" come before "/a/b", and the entry for "/a"
  // is placed right in front of "/a/b" rather than where "/a" itself would sort.
  const std::vector<tcase> cases = {
      {"names at the root only keep their order",
       {{"/c"}, {"/a"}, {"/b"}},
       {{"/c"}, {"/a"}, {"/b"}}},
      {"negative sizes go also when nothing else is repaired",
       {{"/b"}, {"/x", false, -5}, {"/a"}},
       {{"/b"}, {"/a"}}},
      {"negative sizes go before the check",
       {{"/n", false, -1}, {"/m/k"}},
       {dirrow("/m"), {"/m/k"}}},
      {"a subdirectory sorts where its contents begin",
       {{"/c"}, {"/a/b"}, {"/a.txt"}, {"/a-b"}},
       {{"/a-b"}, {"/a.txt"}, dirrow("/a"), {"/a/b"}, {"/c"}}},
      {"levels close and open in one step",
       {{"/a/b/c"}, {"/a/b.txt"}, {"/a/b-x"}},
       {dirrow("/a"), {"/a/b-x"}, {"/a/b.txt"}, dirrow("/a/b"), {"/a/b/c"}}},
      {"a table in order with its directory entry is left alone",
       {dirrow("/a", 7, 0x1234), {"/a/x"}, {"/a/y"}, {"/b"}},
       {dirrow("/a", 7, 0x1234), {"/a/x"}, {"/a/y"}, {"/b"}}},
      {"also when it is not sorted",
       {{"/c"}, dirrow("/b"), dirrow("/b/d"), {"/b/d/x"}, {"/b/a"}, {"/a"}},
       {{"/c"}, dirrow("/b"), dirrow("/b/d"), {"/b/d/x"}, {"/b/a"}, {"/a"}}},
      {"split contents are sorted and the stored entry is kept",
       {dirrow("/a", 7, 0x1234), {"/a/x"}, {"/b"}, {"/a/y"}},
       {dirrow("/a", 7, 0x1234), {"/a/x"}, {"/a/y"}, {"/b"}}},
      {"a directory entry not ahead of its contents is recognised",
       {{"/a/x"}, dirrow("/a", 7, 0x1234)},
       {dirrow("/a", 7, 0x1234), {"/a/x"}}},
      {"contents split behind a second entry of their directory are joined",
       {dirrow("/a", 1), {"/a/x"}, dirrow("/a", 2), {"/a/y"}},
       {dirrow("/a", 2), dirrow("/a", 1), {"/a/x"}, {"/a/y"}}},
      {"names differing in case make separate directories",
       {{"/a/y"}, {"/A/x"}},
       {dirrow("/A"), {"/A/x"}, dirrow("/a"), {"/a/y"}}},
      {"a file and a directory of one name", {{"/x/y"}, {"/x"}}, {{"/x"}, dirrow("/x"), {"/x/y"}}},
      {"a directory takes the time its first subdirectory passes up and of the members before it",
       {{"/p/b", false, 0, 1}, {"/p/c/a", false, 0, 3}, {"/p/z.txt", false, 0, 5}},
       {dirrow("/p", 3),
        {"/p/b", false, 0, 1},
        dirrow("/p/c", 3),
        {"/p/c/a", false, 0, 3},
        {"/p/z.txt", false, 0, 5}}},
      {"without subdirectories a directory takes the latest time of its members",
       {{"/p/a", false, 0, 4}, {"/p/b", false, 0, 2}},
       {dirrow("/p", 4), {"/p/a", false, 0, 4}, {"/p/b", false, 0, 2}}},
      {"attribute words gather with execute bits for read bits, from direct members only",
       {{"/p/x", false, 0, 0, shared | 0644},
        {"/p/y", false, 0, 0, shared | 0400},
        {"/q/z", false, 0, 0, 0644},
        {"/r/s/t", false, 0, 0, shared | 0644},
        {"/u", false, 0, 0, 0x03000644}},
       {dirrow("/p", 0, shared | 0755),
        {"/p/x", false, 0, 0, shared | 0644},
        {"/p/y", false, 0, 0, shared | 0400},
        dirrow("/q"),
        {"/q/z", false, 0, 0, 0644},
        dirrow("/r"),
        dirrow("/r/s", 0, shared | 0755),
        {"/r/s/t", false, 0, 0, shared | 0644},
        {"/u", false, 0, 0, 0x03000644}}},
      {"a far \"/\" is not seen by the check", {{"/b"}, {far}, {"/a"}}, {{"/b"}, {far}, {"/a"}}},
      {"nor by the insertion", {{far}, {near}}, {dirrow(near.substr(0, 9999)), {near}, {far}}},
      {"equal names end in the order of the sort's partitions",
       {{"/d/b", false, 1}, {"/d/a"}, {"/d/b", false, 2}, {"/d/b", false, 3}},
       {dirrow("/d"), {"/d/a"}, {"/d/b", false, 3}, {"/d/b", false, 2}, {"/d/b", false, 1}}},
  };
  for (const tcase& c : cases) {
    EXPECT_EQ(describe(fixed(c.input)), describe(c.expected)) << c.title;
  }
}

TEST(fixdirectory, makesdirectoryentriesthroughnewentry) {
  ttablearchive archive({{"/a/b/c"}, {"/d/e"}, {"/f"}}, true);
  archive.ensureloaded();
  int made = 0;
  for (const auto& entry : archive.entries) {
    // The input holds files alone, so each directory in the result must have been made by the
    // repair and carry the marker offset, and no file may carry it.
    EXPECT_EQ(entry->isdir, entry->offset == madebynewentry) << widetoansi(entry->name);
    made += entry->isdir ? 1 : 0;
  }
  // The three are /a, /a/b and /d; "/f" lies at the root and needs none.
  EXPECT_EQ(made, 3);
}

// The table is left as it stood when the exception came, sorted and perhaps partly filled. The
// walk goes from the end to the front: "x" sorts last and is met before anything is inserted,
// while ".x" sorts first and is met after /a has been made.
TEST(fixdirectory, anamewithoutleadingslashraisesandkeepsthetable) {
  const std::vector<std::pair<std::vector<trow>, std::vector<trow>>> cases = {
      {{{"x"}, {"/a/b"}}, {{"/a/b"}, {"x"}}},
      // ".x" sorts ahead of "/", so the walk has inserted /a when it meets it.
      {{{"/a/b"}, {".x"}}, {{".x"}, dirrow("/a"), {"/a/b"}}},
  };
  for (const auto& [input, expected] : cases) {
    ttablearchive archive(input, true);
    try {
      archive.ensureloaded();
      // Records the failure without leaving the function, so the table is still compared and the
      // next case still runs.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
      EXPECT_EQ(error.message(), "error: expected dirfixlist entries");
      EXPECT_STREQ(error.classname(), "Exception");
    }
    EXPECT_EQ(describe(rowsof(archive.entries)), describe(expected));
  }
}

// The tree that a table's names imply, and what listing it must show.
struct tnode {
  // Files and directories have separate maps, so one name can stand for both in the same
  // directory.
  std::map<std::u16string, trow> files;
  std::map<std::u16string, tnode> dirs;
};

// One of file and dir is set and the other is null. Both point into the tree, which therefore has
// to stay unchanged while the members are in use.
struct tmember {
  std::u16string key; // a directory's name with "/": its contents begin there
  const trow* file = nullptr;
  const tnode* dir = nullptr;
  std::u16string name;
};

// Merges files and subdirectories into the order the repaired table has. The added "/" does the
// work: "a.txt" comes before "a/", which comes before "ab", and a file "x" comes before a
// directory "x/".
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
  trow row = dirrow(path);
  bool subdirectory = false;
  for (const tmember& member : ordered(node)) {
    if (member.dir) {
      if (!subdirectory) {
        // The recursion is wanted for the time alone, so the path does not matter. The
        // subdirectory's attributes are not taken over, as a directory gathers from its direct
        // files.
        row.time = std::max(directoryrow("", *member.dir).time, row.time);
        subdirectory = true;
      }
      continue;
    }
    // Files behind the first subdirectory no longer count for the time, though their attributes
    // still do. With b at time 1, c/ at 3 and z.txt at 5, the directory gets 3.
    if (!subdirectory) {
      row.time = std::max(row.time, member.file->time);
    }
    uint32_t word = member.file->attributes;
    if (word >> 24 == 2) {
      // The mask is octal 0444, the three read bits, and shifting by 2 turns them into execute
      // bits. For 0644 the mask leaves 0444, the shift makes 0111, and together they give 0755.
      row.attributes |= word | ((word & 0x124) >> 2);
    }
  }
  return row;
}

// Writes a directory's line before its contents, depth first, and nothing for the root itself. A
// file's row still holds its full path, while a directory's path is built up on the way down.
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
  // Each level of the recursion has its own search state, so a parent's listing can go on after
  // its subdirectories have been listed.
  tdiraccessentry info;
  for (int32_t result = archive.findfirst(ansitowide(path), info); result == 0;
       result = archive.findnext(info)) {
    std::string child = path + "/" + widetoansi(info.name);
    // A found entry has a bare name, so the path is put in front to make the line comparable with
    // those of expectedwalk.
    lines.push_back(describe({child, info.isdir, info.size, info.time, info.attributes}));
    if (info.isdir) {
      listedwalk(archive, child, lines);
    }
  }
  // Also reached when findfirst found nothing, as for an empty table.
  archive.findclose(info);
}

// Random tables of files whose paths, compared case-insensitively, name one thing each: so every
// folded directory lookup of the listing has one answer.
class tuniquetables {
public:
  explicit tuniquetables(uint32_t seed) : random_(seed) {}

  // Draws again until count rows, 0 to 39, are accepted. With rootonly each name has one level, so
  // the table needs no directories.
  std::vector<trow> make(bool rootonly) {
    std::vector<trow> rows;
    size_t count = random_() % 40;
    while (rows.size() < count) {
      trow row = randomrow(rootonly ? 1 : 1 + random_() % 4);
      // A row of negative size is taken without claiming its name, because the repair drops it and
      // it cannot clash with anything in the listing.
      if (row.size < 0 || claim(row.name)) {
        rows.push_back(row);
      }
    }
    return rows;
  }

  // Files the row under the directories in its name, creating them as needed. The search starts at
  // 1 to skip the leading slash: "/a/b/c" goes through dirs "a" and "b" and ends as file "c".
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
    // Space, "-" and "." sort below "/" and the letters above it, so names fall on both sides of a
    // directory's contents. "a" and "A" bring up spellings that differ in case alone.
    static const std::string alphabet = "aAb-. ";
    // Mixes words that a directory gathers with words it ignores, and includes one without read
    // bits, for which no execute bits are derived.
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
    // About one row in ten gets a negative size and so has to vanish from the table.
    row.size = random_() % 10 == 0 ? -1 : static_cast<int32_t>(random_() % 100);
    row.time = static_cast<double>(random_() % 6);
    row.attributes = words[random_() % words.size()];
    return row;
  }

  // Takes the name and the directories above it, unless one of them is taken already by another
  // spelling or as the other kind.
  bool claim(const std::string& name) {
    std::vector<std::pair<std::string, char>> paths;
    for (size_t slash = name.find('/', 1); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      paths.emplace_back(name.substr(0, slash), 'd');
    }
    paths.emplace_back(name, 'f');
    for (const auto& [path, kind] : paths) {
      auto taken = claimed_.find(asciilower(path));
      // A directory may be shared when its spelling agrees. A file may not meet anything already
      // taken, not even its own exact name, hence the last condition.
      if (taken != claimed_.end() &&
          (taken->second.first != path || taken->second.second != kind || kind == 'f')) {
        return false;
      }
    }
    for (const auto& [path, kind] : paths) {
      claimed_[asciilower(path)] = {path, kind};
    }
    return true;
  }

  std::mt19937 random_;
  // Maps the lowercase path to the spelling that took it and its kind, 'd' or 'f'.
  std::map<std::string, std::pair<std::string, char>> claimed_;
};

TEST(fixdirectory, listingofrandomtablesshowsthetreetheirnamesimply) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    tuniquetables generator(seed);
    std::vector<trow> rows = generator.make(seed % 8 == 0);
    // Rows of negative size do not count here: if the sole nested names belong to them, nothing is
    // left that needs a directory, and the table keeps its order.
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
          tuniquetables::add(root, row);
        }
      }
      expectedwalk(root, "", expected);
    }

    ttablearchive archive(rows, true);
    std::vector<std::string> listed;
    // The first search loads and repairs the table, so the entries compared below are already the
    // repaired ones.
    listedwalk(archive, "", listed);
    ASSERT_EQ(listed, expected) << "seed " << seed;
    // Nothing in the table that the listing does not show.
    ASSERT_EQ(archive.entries.size(), expected.size()) << "seed " << seed;
    // The repaired table, read again, is in order already and stays as it is.
    std::vector<trow> repaired = rowsof(archive.entries);
    ASSERT_EQ(describe(fixed(repaired)), describe(repaired)) << "seed " << seed;
  }
}

// Holds the error next to the table, so a repair that fails must fail with the same message and
// leave the same partial table in both forms.
struct tfixresult {
  std::vector<std::string> table;
  std::string error;
};

// Works on a copy, because the same input goes to fixedbyreference afterwards. The table is
// described after the catch, so a failed repair is recorded as well.
tfixresult fixedbyengine(const tentrytable& input) {
  ttablearchive archive(copyof(input), true);
  tfixresult result;
  try {
    archive.ensureloaded();
  } catch (const Exception& error) {
    result.error = error.message();
  }
  result.table = describe(archive.entries);
  return result;
}

tfixresult fixedbyreference(const tentrytable& input) {
  tentrytable table = copyof(input);
  tfixresult result;
  try {
    reference::fixdirectory(table, madeentry);
  } catch (const Exception& error) {
    result.error = error.message();
  }
  result.table = describe(table);
  return result;
}

// The check alone, on the table as dropnegative leaves it: whether it asks for a repair.
bool checkasks(const tentrytable& input) {
  ttablearchive archive(copyof(input), false);
  archive.ensureloaded();
  archive.dropnegative();
  // Both flags are cleared first, so what is returned comes from the one check below, which covers
  // the whole table from the root. An empty table gives it the range 0 to -1.
  archive.missingdir = false;
  archive.splitdir = false;
  archive.checklevel(u"/", 0, static_cast<int32_t>(archive.entries.size()) - 1);
  return archive.missingdir || archive.splitdir;
}

TEST(fixdirectory, randomtablesfixlikethestepbystepform) {
  for (uint32_t round = 0; round < 2000; ++round) {
    trandomtables generator(round);
    tentrytable input = generator.table(generator.tablesize(round));
    SCOPED_TRACE("round " + std::to_string(round));

    tentrytable dropped = copyof(input);
    reference::dropnegative(dropped);
    reference::tflags flags = reference::check(dropped);
    // The check is compared apart from the repair, so a wrong decision shows up here rather than
    // as a difference between two tables. Which flag was raised is not compared, just whether
    // either was.
    ASSERT_EQ(checkasks(input), flags.missingdir || flags.splitdir);

    // Both forms start from the same rows and the errors are compared first, so a differing
    // failure is reported before the tables are.
    tfixresult engine = fixedbyengine(input);
    tfixresult plain = fixedbyreference(input);
    ASSERT_EQ(engine.error, plain.error);
    ASSERT_EQ(engine.table, plain.table);
  }
}

} // namespace
