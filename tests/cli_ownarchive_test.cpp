// The archive being read is never written over, whatever name, hard link or symbolic link an
// entry reaches it by; run against the real executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/consoletext.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Follows the entry's name directly, without a line break, because the name's own line end is
// printed only once the entry is done.
const std::string sharingviolation =
    "Exception EInOutError in module pckextract at ADDRESS.\nI/O error 32.\r\n";

} // namespace

// The names 0first.txt and zlast.txt sort before and after every entry under test. The first must
// be written and the last must not, which shows that the run got to the refusal and ended there.
TEST(ArchiveBeingRead, AnEntryThatReachesItIsRefusedAndTheArchiveStaysIntact) {
  struct {
    const char* name;
    std::string archive; // path of the archive, relative to the scratch directory
    std::string entry;   // the entry that reaches it
    int32_t method;      // 0 stored, 1 deflated
    // Makes the link that leads to the archive; null where the entry's own name already does.
    std::function<void(const tscratch&)> prepare;
  } cases[] = {
      {"samenamestored", "a.pck", "a.pck", 0, nullptr},
      {"samenamedeflated", "a.pck", "a.pck", 1, nullptr},
      {"inasubdirectory", "sub/a.pck", "sub/a.pck", 0, nullptr},
      {"hardlink", "a.pck", "link.pck", 1,
       [](const tscratch& s) { fs::create_hard_link(s / "a.pck", s / "link.pck"); }},
      {"symboliclink", "a.pck", "link.pck", 0,
       [](const tscratch& s) { fs::create_symlink("a.pck", s / "link.pck"); }},
  };
  for (const auto& c : cases) {
    tscratch scratch;
    fs::create_directories(scratch / "sub");
    std::string bytes = writepck({pckfile("0first.txt", "first"),
                                  pckfile(c.entry, std::string(50000, 'x'), c.method),
                                  pckfile("zlast.txt", "last")});
    writefile(scratch / c.archive, bytes);
    // This has to follow the writing of the archive, since a hard link needs an existing file, and
    // calling an empty std::function would throw.
    if (c.prepare) {
      c.prepare(scratch);
    }
    tprocessresult result = runprocess(PCKEXTRACT_PATH, {c.archive}, scratch.path());
    EXPECT_EQ(result.exitcode, 1) << c.name;
    EXPECT_EQ(maskaddress(result.output), "0first.txt\r\n" + c.entry + sharingviolation) << c.name;
    // The entry's 50000 x's differ from the archive's bytes, so even a partial write or a
    // truncation would show here.
    EXPECT_EQ(readfile(scratch / c.archive), bytes) << c.name;
    EXPECT_EQ(readfile(scratch / "0first.txt"), "first") << c.name;
    EXPECT_FALSE(fileexists(scratch / "zlast.txt")) << c.name;
    EXPECT_TRUE(scratch.outsideuntouched()) << c.name;
  }
}

// The pattern matches both archives. a.pck is read first and replaces b.pck, and the run then
// opens the new b.pck. Its old content is no archive, so b.txt can only come from the replacement.
TEST(ArchiveBeingRead, ALaterArchiveOfTheSameRunIsNotOpenYetAndMayBeWritten) {
  tscratch scratch;
  std::string second = writepck({pckfile("b.txt", "from the second")});
  writefile(scratch / "a.pck", writepck({pckfile("b.pck", second)}));
  writefile(scratch / "b.pck", "to be replaced");
  tprocessresult result = runprocess(PCKEXTRACT_PATH, {"*.pck"}, scratch.path());
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "b.pck\r\nb.txt\r\n\r\ndone\r\n");
  EXPECT_EQ(readfile(scratch / "b.pck"), second);
  EXPECT_EQ(readfile(scratch / "b.txt"), "from the second");
}

// The old x.txt is longer than the new one, so a file overwritten without truncation would keep a
// tail. The empty entry must likewise leave an empty file, although it has no data to write.
TEST(ArchiveBeingRead, ExistingOtherFilesAreStillTruncatedAndRewritten) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({pckfile("x.txt", "new"), pckfile("e.txt", "")}));
  writefile(scratch / "x.txt", "a much longer old content");
  writefile(scratch / "e.txt", "old");
  tprocessresult result = runprocess(PCKEXTRACT_PATH, {"a.pck"}, scratch.path());
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(readfile(scratch / "x.txt"), "new");
  EXPECT_EQ(readfile(scratch / "e.txt"), "");
}

// Unlike pckextract, pck goes on after the refusal, so zlast.txt must exist here, and the exit
// code of 1 still reports the failed entry. Both methods are tried, as stored and deflated data
// must be refused alike.
TEST(ArchiveBeingRead, PckExtractRefusesItTooAndGoesOnWithTheRest) {
  for (int32_t method : {0, 1}) {
    tscratch scratch;
    std::string bytes =
        writepck({pckfile("0first.txt", "first"), pckfile("a.pck", std::string(50000, 'x'), method),
                  pckfile("zlast.txt", "last")});
    writefile(scratch / "a.pck", bytes);
    tprocessresult result = runprocess(PCK_PATH, {"extract", "-q", "a.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, 1) << method;
    EXPECT_EQ(readfile(scratch / "a.pck"), bytes) << method;
    EXPECT_EQ(readfile(scratch / "0first.txt"), "first") << method;
    EXPECT_EQ(readfile(scratch / "zlast.txt"), "last") << method;
  }
}
