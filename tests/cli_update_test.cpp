// pck update and pck delete, run as programs: entries that stay keep their stored bytes (damaged
// ones too), and every run that cannot give an archive create would make leaves the archive as
// it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pckx/pckx.h"
#include "tests/support/createrun.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// The stored bytes of the entry named name in the archive at path.
std::string storedbytes(const std::string& path, const std::string& name) {
  // The result of find is dereferenced unchecked, so name must be in the archive. The slice is cut
  // from the file itself by the entry's offset and storedsize, so nothing is decompressed and
  // damaged data can be compared too.
  auto archive = pckx::tpckarchive::open(path);
  const pckx::tentry& entry = archive->entries().at(static_cast<size_t>(*archive->find(name)));
  return readfile(path).substr(static_cast<size_t>(entry.offset),
                               static_cast<size_t>(entry.storedsize));
}

TEST(cliupdate, damagedentriesarecarriedastheyare) {
  tscratch scratch;
  pckentry damaged = pckfile("bad.dat", std::string(5000, 'x'), 1);
  // Only the stored bytes are replaced; the entry's other fields stay as pckfile set them for 5000
  // x's.
  damaged.stored = std::string("\xff\xff damaged deflate data", 22);
  writefile(scratch / "a.pck",
            writepck({damaged, pckfile("keep.txt", testbytes(20000, 1, true), 1)}));
  writefile(scratch / "new.txt", "new");
  tcommandresult updated = runpck({"update", "-q", "-v", "a.pck", "new.txt"}, scratch.path());
  ASSERT_EQ(updated.exitcode, 0) << updated.err;
  EXPECT_EQ(updated.out, "copied unchanged bad.dat\n"
                         "copied unchanged keep.txt\n"
                         "added new.txt\n");
  EXPECT_EQ(storedbytes(scratch / "a.pck", "bad.dat"), damaged.stored);
  // Works on the archive that update just wrote, so bad.dat has to come through two rewrites in a
  // row, the second with its neighbour removed.
  tcommandresult deleted = runpck({"delete", "-q", "a.pck", "keep.txt"}, scratch.path());
  ASSERT_EQ(deleted.exitcode, 0) << deleted.err;
  EXPECT_EQ(storedbytes(scratch / "a.pck", "bad.dat"), damaged.stored);
  EXPECT_EQ(runpck({"list", "a.pck"}, scratch.path()).out, "bad.dat\nnew.txt\n");
}

TEST(cliupdate, layoutchangegivescreatesarchive) {
  tscratch scratch;
  fs::create_directories(scratch / "src/b");
  writefile(scratch / "src/a.txt", testbytes(30000, 2, true));
  writefile(scratch / "src/b/c.bin", testbytes(3000, 3));
  ASSERT_EQ(runpck({"create", "-q", "../a.pck", "."}, scratch / "src").exitcode, 0);
  // Both passes work on the same a.pck: the second starts from the 12 layout that the first left,
  // so a change from 12 to 20 is covered as well.
  for (const char* layout : {"12", "20"}) {
    SCOPED_TRACE(layout);
    // Names a.txt alone, and its bytes on disk have not changed. b/c.bin must therefore come over
    // from the old archive, and still the result has to equal a fresh create of the whole tree.
    tcommandresult updated =
        runpck({"update", "-q", "--layout", layout, "../a.pck", "a.txt"}, scratch / "src");
    ASSERT_EQ(updated.exitcode, 0) << updated.err;
    ASSERT_EQ(
        runpck({"create", "-q", "--layout", layout, "../c.pck", "."}, scratch / "src").exitcode, 0);
    EXPECT_EQ(readfile(scratch / "a.pck"), readfile(scratch / "c.pck"));
  }
}

TEST(cliupdate, runsthatleavethearchiveasitwas) {
  pckentry outside = pckfile("far.txt", "data");
  // 1 << 20 is 1048576, far past the end of an archive that holds four bytes of data.
  outside.offset = 1 << 20;
  pckentry damaged = pckfile("bad.dat", std::string(5000, 'x'), 1);
  damaged.stored = "not deflate";
  pckentry badtable = pckfile("a.txt", "x");
  // Claims 5000 bytes for a name that has 5.
  badtable.namelength = 5000;
  struct tcase {
    const char* name;
    std::string archive;
    std::vector<std::string> args; // "a.pck" is the archive; "dir/f" a file on disk
    int exitcode;
    // Text that must occur somewhere in the error output; the rest of the message is left open.
    std::string said;
  };
  // Exit code 1 goes with the pattern that matches nothing and the damaged entry that must be
  // read; the other cases expect 2. In the pattern case a.txt does match, yet it must stay: one
  // pattern without a match stops the whole delete. In the directory case the archive holds a file
  // dir while the update would add dir/f.
  const tcase cases[] = {
      {"not a PCK archive",
       "PK\3\4 some other archive",
       {"update", "a.pck", "f"},
       2,
       "a.pck: not a PCK archive"},
      {"table the loader rejects",
       writepck({badtable}),
       {"delete", "a.pck", "a.txt"},
       2,
       "a.pck: "},
      {"pattern that matches nothing",
       writepck({pckfile("a.txt", "x"), pckfile("b.txt", "y")}),
       {"delete", "a.pck", "a.txt", "c*"},
       1,
       "c*: matches no entry"},
      {"name held twice",
       writepck({pckfile("a.txt", "x"), pckfile("a.txt", "y")}),
       {"update", "a.pck", "f"},
       2,
       "a.txt: name held by more than one entry"},
      {"file where a directory is needed",
       writepck({pckfile("dir", "x")}),
       {"update", "a.pck", "dir"},
       2,
       "dir: a file where other entries need a directory"},
      {"stored bytes beyond the end",
       writepck({outside}),
       {"update", "a.pck", "f"},
       2,
       "far.txt: its stored bytes lie beyond the end"},
      {"name that would not come back",
       writepck({pckfile("caf\xE9", "x")}),
       {"update", "a.pck", "f"},
       2,
       "caf\\xe9: name is not valid UTF-8"},
      {"damaged entry that a layout change must read",
       writepck({damaged}),
       {"update", "--layout", "12", "a.pck", "f"},
       1,
       "bad.dat: invalid"},
  };
  for (const tcase& test : cases) {
    SCOPED_TRACE(test.name);
    // A new directory for each case, so no case sees what another left behind.
    tscratch scratch;
    writefile(scratch / "a.pck", test.archive);
    writefile(scratch / "f", "a file");
    fs::create_directories(scratch / "dir");
    writefile(scratch / "dir/f", "a file");
    tcommandresult run = runpck(test.args, scratch.path());
    EXPECT_EQ(run.exitcode, test.exitcode) << run.err;
    EXPECT_NE(run.err.find(test.said), std::string::npos) << run.err;
    EXPECT_EQ(readfile(scratch / "a.pck"), test.archive);
    // The listing must match exactly, so a temporary file left by a failed run would show up here.
    EXPECT_EQ(listtree(scratch.path()), (std::vector<std::string>{"a.pck", "dir/", "dir/f", "f"}));
  }
}

} // namespace
