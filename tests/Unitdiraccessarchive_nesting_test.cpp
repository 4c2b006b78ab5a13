// Deep and long names: the fix-up's tables, lookups and listings against the step-by-step forms,
// and the allowance for the names of the directory entries that the fix-up makes.
#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diraccess/Unitdiraccessarchive_fixup.h"
#include "platform/codepage.h"
#include "tests/reference/fixup.h"
#include "tests/support/hostiletables.h"
#include "tests/support/lookupanswers.h"
#include "tests/support/randomtables.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

namespace {

// The directories that names imply, each once, and the code units of their paths together (the
// names are 7-bit text: a byte is a code unit).
class timplied {
public:
  void add(const std::string& name) {
    for (size_t slash = name.find('/', 1); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      if (paths_.insert(name.substr(0, slash)).second) {
        units_ += slash;
      }
    }
  }
  size_t units() const { return units_; }

private:
  std::set<std::string> paths_;
  size_t units_ = 0;
};

size_t unitsof(const std::vector<std::string>& names) {
  size_t units = 0;
  for (const std::string& name : names) {
    units += name.size();
  }
  return units;
}

// The directory entries that the fix-up made: how many, and the code units of their names.
struct tmade {
  size_t count = 0;
  size_t units = 0;
};

tmade madeentries(const tentrytable& table) {
  tmade made;
  for (const auto& entry : table) {
    if (entry->offset == madebynewentry) {
      ++made.count;
      made.units += entry->name.size();
    }
  }
  return made;
}

// count files, each in a directory of its own at the foot of a binary tree of directories, with
// names of about length bytes: an ordinary tree that implies more directories than it has files.
std::vector<std::string> binarytree(size_t count, size_t length) {
  size_t depth = std::bit_width(count);
  size_t width = (length - 20) / depth;
  std::vector<std::string> names;
  for (size_t number = 0; number < count; ++number) {
    std::string name;
    for (size_t level = 0; level < depth; ++level) {
      name += "/" + std::string(width - 1, 'd') + char('0' + ((number >> level) & 1));
    }
    names.push_back(name + "/f" + std::to_string(number) + "/data.bin");
  }
  return names;
}

TEST(nesting, deeptablesfixlistandlookupasthestepbystepforms) {
  std::vector<std::string> shared;
  for (int i = 0; i < 600; ++i) {
    shared.push_back(std::string("/") + "aBc"[i % 3] + "/" + "defgh"[i % 5] + "/" +
                     "ijklmno"[i % 7] + "/f" + std::to_string(i));
  }
  const std::string a(300, 'a');
  const std::string b(300, 'b');
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"deep unique chains", nestednames(8, 301)},
      {"components past the listing's 255-byte prefix",
       {"/" + a + "/" + b + "/x", "/" + a + "/" + b + "-c/y",
        "/" + a + "/" + b.substr(0, 200) + "/z", "/" + a + "x", "/" + a + "/" + b}},
      {"many short shared prefixes", shared},
      {"empty components", {"//a", "/a//b", "///", "/a/b/", "/a/b", "/a//b/c"}},
      {"a tree with a directory for every file", binarytree(300, 200)},
  };
  for (const auto& [label, names] : cases) {
    SCOPED_TRACE(label);
    ttablearchive archive(tableofnames(names), true);
    archive.ensureloaded();
    tentrytable expected = tableofnames(names);
    reference::fixdirectory(expected, madeentry);
    ASSERT_EQ(describe(archive.entries), describe(expected));

    // The root and a hundred entries spread over the table, as stored, as a folded lookup finds
    // them and with a trailing "/".
    std::vector<std::u16string> paths = {u""};
    for (size_t i = 0; i < expected.size(); i += expected.size() / 100 + 1) {
      paths.push_back(expected[i]->name);
      paths.push_back(swapcase(expected[i]->name) + u"/");
    }
    for (const std::u16string& path : paths) {
      ASSERT_EQ(lookups(archive, path), lookups(expected, path)) << widetoansi(path);
    }
  }
}

// A table loads when the names of the directories it implies hold no more code units than the
// allowance for its own names; beyond that it fails as a table whose names imply no tree. Either
// way the names that the fix-up made and kept stay within the allowance.
TEST(nesting, madenamesstaywithintheallowance) {
  // How many chains of 1,000 bytes (some 250,000 code units of directories each) the allowance
  // holds: the part of it that does not grow with the table decides.
  std::vector<std::string> chains = nestednames(100, 1001);
  timplied implied;
  size_t fit = 0;
  for (size_t units = 0; fit < chains.size(); ++fit) {
    implied.add(chains[fit]);
    units += chains[fit].size();
    if (implied.units() > madenameallowance(units)) {
      break;
    }
  }
  ASSERT_LT(fit, chains.size());
  ASSERT_GT(fit, 10u);

  struct tcase {
    const char* label;
    std::vector<std::string> names;
    bool loads;
  };
  const std::vector<tcase> cases = {
      {"as many chains as the allowance holds", nestednames(fit, 1001), true},
      {"one chain more", nestednames(fit + 1, 1001), false},
      // Its directories hold three times the units of its names.
      {"a tree with a directory for every file", binarytree(7000, 1000), true},
  };
  for (const tcase& test : cases) {
    SCOPED_TRACE(test.label);
    timplied expected;
    for (const std::string& name : test.names) {
      expected.add(name);
    }
    const size_t allowance = madenameallowance(unitsof(test.names));
    ASSERT_EQ(expected.units() <= allowance, test.loads);
    // Each case reaches into the part of the allowance that grows with the table.
    ASSERT_GT(expected.units(), madenamefloor);

    ttablearchive archive(tableofnames(test.names), true);
    try {
      archive.ensureloaded();
      EXPECT_TRUE(test.loads);
      EXPECT_EQ(madeentries(archive.entries).units, expected.units());
    } catch (const Exception& error) {
      EXPECT_FALSE(test.loads);
      EXPECT_EQ(error.message(), "error: expected dirfixlist entries");
      // The table is left as far as the walk had got, with every entry of its own.
      EXPECT_EQ(archive.entries.size() - madeentries(archive.entries).count, test.names.size());
    }
    EXPECT_LE(madeentries(archive.entries).units, allowance);
  }
}

} // namespace
