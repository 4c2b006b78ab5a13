// pck's progress line, which shows only on a terminal: run on a pseudo-terminal and without one.
#include <gtest/gtest.h>

#include "tests/support/command.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace {

const std::string clearline = "\r\033[K";

} // namespace

TEST(pckprogress, shownandclearedonaterminalonly) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"a", std::string(10000, 'a'), 1}, {"b", "bb"}}));
  for (const char* command : {"test", "extract"}) {
    tcommandresult shown = runonterminal(PCK_PATH, {command, "a.pck"}, scratch.path());
    EXPECT_EQ(shown.exitcode, 0) << command;
    // Drawn at the start, cleared at the end, nothing of it on standard output.
    EXPECT_NE(shown.err.find(clearline + "0 B of 9.8 KiB, 0 of 2 entries"), std::string::npos)
        << command << ": " << shown.err;
    EXPECT_EQ(shown.out.find('\033'), std::string::npos);
    size_t last = shown.err.rfind(clearline);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(shown.err.find("entries", last), std::string::npos) << "not cleared at the end";

    tcommandresult quiet = runonterminal(PCK_PATH, {command, "-q", "a.pck"}, scratch.path());
    EXPECT_EQ(quiet.exitcode, 0);
    EXPECT_EQ(quiet.err, "") << command;

    tcommandresult piped = runcommand(PCK_PATH, {command, "a.pck"}, scratch.path());
    EXPECT_EQ(piped.err.find('\033'), std::string::npos) << command;
  }
}

TEST(pckprogress, diagnosticsclearthelinefirst) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"a", "aa"}, {"b", "x", 5}}));
  tcommandresult result = runonterminal(PCK_PATH, {"extract", "a.pck"}, scratch.path(), 30);
  EXPECT_EQ(result.exitcode, 1);
  EXPECT_NE(result.err.find(clearline + "pck: b: unsupported"), std::string::npos) << result.err;
  // The line fits the terminal's width, less one column.
  EXPECT_NE(result.err.find(clearline + "0 B of 3 B, 0 of 2 entries\r"), std::string::npos)
      << result.err;
}
