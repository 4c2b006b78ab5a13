// The command line, the archive loop and the run's messages, run as a real process.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace {

const std::string usage = "vorlune PCK extractor\r\n"
                          "by kestrim\r\n"
                          "parameters: [\"-quiet\"] [\"-simulate\"] <filename>\r\n"
                          "filename can contain wildcards\r\n"
                          "extracts the contents to the current dir.\r\n";

// Runs in the scratch directory, so relative archive names resolve there and extracted files land
// there.
tprocessresult run(const tscratch& scratch, const std::vector<std::string>& args) {
  return runprocess(PCKEXTRACT_PATH, args, scratch.path());
}

} // namespace

TEST(CommandLine, UsageWithoutAFileName) {
  tscratch scratch;
  // None of these yields a file name: a lone "-" and the unknown "-x" are taken as options, and an
  // empty argument is passed over.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-quiet"}, {"-simulate", "-quiet"}, {"-"}, {"", "-x"}}) {
    tprocessresult result = run(scratch, args);
    EXPECT_EQ(result.exitcode, 0);
    EXPECT_EQ(result.output, usage);
  }
}

TEST(CommandLine, SummaryLinesFollowTheModes) {
  tscratch scratch;
  writefile(scratch / "empty.pck", pckheader(0));
  // The archive has no entries, so the output is the summary alone. Options work on either side of
  // the file name, and -quiet also drops the simulation line. Names must match exactly: "-QUIET",
  // "-quie" and "-Simulate" change nothing and raise no error.
  struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"empty.pck"}, "\r\ndone\r\n"},
      {{"-simulate", "empty.pck"},
       "\r\nrunning in simulation mode, not written anything to disk\r\ndone\r\n"},
      {{"empty.pck", "-quiet"}, ""},
      {{"-quiet", "-simulate", "empty.pck"}, ""},
      {{"-QUIET", "-quie", "-Simulate", "empty.pck"}, "\r\ndone\r\n"},
      {{"missing.pck", "empty.pck"}, "\r\ndone\r\n"}, // the last file name wins
      {{"empty.pck", "missing.pck"}, "file not found\r\n"},
  };
  for (const auto& c : cases) {
    tprocessresult result = run(scratch, c.args);
    EXPECT_EQ(result.exitcode, 0);
    EXPECT_EQ(result.output, c.output) << c.args.front();
  }
}

TEST(CommandLine, FileNotFoundForNoMatchOrDirectoriesOnly) {
  tscratch scratch;
  // The directory matches "*.pck" but does not count as a file, so the result is the same as for
  // no match at all.
  std::filesystem::create_directory(scratch / "dir.pck");
  for (const char* pattern : {"*.pck", "nothing*", "nodir/*.pck", "dir.pck"}) {
    tprocessresult result = run(scratch, {pattern});
    EXPECT_EQ(result.exitcode, 0);
    EXPECT_EQ(result.output, "file not found\r\n") << pattern;
  }
}

TEST(CommandLine, StopsAtTheFirstMatchThatIsNoArchive) {
  tscratch scratch;
  std::filesystem::create_directory(scratch / "arch");
  writefile(scratch / "arch/a.pck", writepck({{"d/one", "1", 1}, {"two", "2"}}));
  // The matches are taken in name order: a.pck is extracted, this one ends the run, and c.pck is
  // not reached. The summary line is then missing too, though the exit code stays 0.
  writefile(scratch / "arch/b.pck", "not an archive");
  writefile(scratch / "arch/c.pck", writepck({{"three", "3"}}));
  tprocessresult result = run(scratch, {"arch/*.pck"});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "d/one\r\ntwo\r\nfailed to init arch/b.pck\r\n");
  EXPECT_EQ(readfile(scratch / "d/one"), "1");
  EXPECT_FALSE(fileexists(scratch / "three"));
  // The matches are opened under the pattern's directory part.
  writefile(scratch / "arch/b.pck", pckheader(0));
  // With b.pck now a valid archive without entries, the run reaches c.pck. The files of a.pck
  // already exist from the first run and are extracted again without an error.
  result = run(scratch, {"arch/?.pck"});
  EXPECT_EQ(result.output, "d/one\r\ntwo\r\nthree\r\n\r\ndone\r\n");
}

TEST(CommandLine, FailingStandardOutputEndsWithExitCodeOne) {
  tscratch scratch;
  writefile(scratch / "empty.pck", pckheader(0));
  // Writes to /dev/full fail as on a full disk. The two argument lists cover the usage text and
  // the summary line.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"empty.pck"}}) {
    tprocessresult result = runprocess(PCKEXTRACT_PATH, args, scratch.path(), "/dev/full");
    EXPECT_EQ(result.exitcode, 1);
  }
}

TEST(CommandLine, FailuresAddUpOverTheArchivesOfARun) {
  tscratch scratch;
  // A first entry of method 2 or more would make the archive read in the 12-byte layout.
  writefile(scratch / "1.pck", writepck({{"b", "b"}, {"a", "x", 7}, {"c", "x", 2}}));
  writefile(scratch / "2.pck", writepck({{"e", "e"}, {"d", "x", 3}}));
  tprocessresult result = run(scratch, {"?.pck"});
  EXPECT_EQ(result.exitcode, 0);
  // Two failures in 1.pck and one in 2.pck give the 3; the summary comes once, after the last
  // archive.
  EXPECT_EQ(result.output, "b\r\na    FAILED: unsupported\r\nc    FAILED: unsupported\r\n"
                           "e\r\nd    FAILED: unsupported\r\n\r\ndone, 3 errors\r\n");
  // Quiet mode hides the failure lines and the error count as well.
  result = run(scratch, {"-quiet", "?.pck"});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(readfile(scratch / "b"), "b");
}
