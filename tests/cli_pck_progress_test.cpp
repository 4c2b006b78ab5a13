// pck's progress line, which shows only on a terminal: run on a pseudo-terminal and without one.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/command.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

const std::string clearline = "\r\033[K";

} // namespace

// Every command that reads or writes a whole archive, in turn on the same files: the line as it
// is drawn first.
TEST(pckprogress, shownandclearedonaterminalonly) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"a", std::string(10000, 'a'), 1}, {"b", "bb"}}));
  fs::create_directory(scratch / "src");
  writefile(scratch / "src/a", std::string(10000, 'a'));
  writefile(scratch / "src/b", "bb");
  writefile(scratch / "c", "ccc");
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"test", "a.pck"}, "0 B of 9.8 KiB, 0 of 2 entries"},
      {{"extract", "-C", "out", "a.pck"}, "0 B of 9.8 KiB, 0 of 2 entries"},
      {{"create", "-C", "src", "new.pck", "."}, "0 B of 9.8 KiB, 0 of 2 entries"},
      {{"convert", "a.pck", "a.tar"}, "0 B of 9.8 KiB, 0 of 2 entries"},
      {{"convert", "a.pck", "a.zip"}, "0 B of 9.8 KiB, 0 of 2 entries"},
      {{"convert", "a.tar", "b.pck"}, "0 B of 9.8 KiB, 0 of 2 entries"},
      // Entries carried over count their stored bytes: a is 28 deflated.
      {{"update", "a.pck", "c"}, "0 B of 33 B, 0 of 3 entries"},
      {{"delete", "a.pck", "b"}, "0 B of 31 B, 0 of 2 entries"},
  };
  for (const auto& [args, first] : commands) {
    const std::string command = args[0] + " " + args.back();
    tcommandresult shown = runonterminal(PCK_PATH, args, scratch.path());
    EXPECT_EQ(shown.exitcode, 0) << command << ": " << shown.err;
    // Drawn at the start, cleared at the end, nothing of it on standard output.
    EXPECT_NE(shown.err.find(clearline + first), std::string::npos) << command << ": " << shown.err;
    EXPECT_EQ(shown.out.find('\033'), std::string::npos) << command;
    size_t last = shown.err.rfind(clearline);
    ASSERT_NE(last, std::string::npos) << command;
    EXPECT_EQ(shown.err.find("entries", last), std::string::npos) << command << ": not cleared";
  }
  // Quiet, and in a pipe: no line.
  const std::vector<std::vector<std::string>> quietly = {
      {"test", "-q", "a.pck"},        {"extract", "-q", "-C", "q", "a.pck"},
      {"create", "-q", "q.pck", "c"}, {"update", "-q", "q.pck", "src"},
      {"delete", "-q", "q.pck", "c"}, {"convert", "-q", "a.pck", "q.tar"},
  };
  for (std::vector<std::string> args : quietly) {
    tcommandresult quiet = runonterminal(PCK_PATH, args, scratch.path());
    EXPECT_EQ(quiet.exitcode, 0) << args[0] << ": " << quiet.err;
    EXPECT_EQ(quiet.err, "") << args[0];
    args.erase(args.begin() + 1);
    tcommandresult piped = runcommand(PCK_PATH, args, scratch.path());
    EXPECT_EQ(piped.err.find('\033'), std::string::npos) << args[0];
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
