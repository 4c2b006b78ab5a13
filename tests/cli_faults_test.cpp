// Faults of the machine and hostile archives, run against both executables: pckextract, and
// pck extract (or pck test where pckextract would simulate). What lands on disk is the same for
// both; the messages are each program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include "tests/support/command.h"
#include "tests/support/consoletext.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// The first line ends in a bare line feed and the message in CR LF, as the expected output needs.
// ADDRESS takes the place of an address in the real output, so a result has to go through
// maskaddress before it is compared with this text.
std::string errortext(const std::string& classname, const std::string& message) {
  return "Exception " + classname + " in module pckextract at ADDRESS.\n" + message + "\r\n";
}

enum class tprogram { pckextract, pck };

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the enum's
// namespace. Failures then name the program instead of showing the value's raw form.
void PrintTo(tprogram program, std::ostream* out) {
  *out << (program == tprogram::pck ? "pck" : "pckextract");
}

// Gives the last part of each generated test name, so the results must be distinct and hold only
// characters that GoogleTest allows there.
std::string programname(const ::testing::TestParamInfo<tprogram>& info) {
  return info.param == tprogram::pck ? "pck" : "pckextract";
}

// pck's run of "extract" (or another command) on archive, in directory cwd.
tcommandresult pck(const std::vector<std::string>& args, const std::string& cwd) {
  return runcommand(PCK_PATH, args, cwd);
}

// Counts occurrences of part, not lines. The two agree here because the callers pass text that
// ends in a line feed, which a line holds only once.
size_t countlines(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The fixtures hold no state and serve only to hand each test its program; every test makes its
// own scratch directory.
class MachineFaults : public ::testing::TestWithParam<tprogram> {};
class HostileArchives : public ::testing::TestWithParam<tprogram> {};

} // namespace

// GoogleTest expands instantiations when the test program starts, so this may stand before the
// TEST_P bodies it applies to. Without it they would not run for either program.
INSTANTIATE_TEST_SUITE_P(bothprograms, MachineFaults,
                         ::testing::Values(tprogram::pckextract, tprogram::pck), programname);
INSTANTIATE_TEST_SUITE_P(bothprograms, HostileArchives,
                         ::testing::Values(tprogram::pckextract, tprogram::pck), programname);

TEST_P(MachineFaults, FullDiskEndsTheRunAndKeepsWhatWasWritten) {
  tscratch scratch;
  writefile(
      scratch / "a.pck",
      writepck({{"a.txt", "first"}, {"b.txt", std::string(10000, 'b'), 1}, {"c.txt", "never"}}));
  // Opening /dev/full succeeds but writing to it fails for lack of space, so the link gives a full
  // disk for this one file only.
  fs::create_symlink("/dev/full", scratch / "b.txt");
  if (GetParam() == tprogram::pck) {
    // pck replaces the link instead of writing through it (see cli_pck_safety_test).
    tcommandresult result = pck({"extract", "-q", "a.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, 0) << result.err;
    EXPECT_EQ(readfile(scratch / "b.txt"), std::string(10000, 'b'));
    EXPECT_EQ(readfile(scratch / "c.txt"), "never");
  } else {
    tprocessresult result = runprocess(PCKEXTRACT_PATH, {"a.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, 1);
    // The name is printed before the data are written and its line end only afterwards, so the
    // exception text follows "b.txt" on the same line.
    EXPECT_EQ(maskaddress(result.output),
              "a.txt\r\nb.txt" + errortext("EInOutError", "Disk full."));
    EXPECT_FALSE(fileexists(scratch / "c.txt"));
  }
  EXPECT_EQ(readfile(scratch / "a.txt"), "first");
}

TEST(MachineFaultsOfPckextract, FailingStandardOutputEndsTheRun) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"a.txt", "first"}, {"b.txt", "second"}}));
  // Both rounds share one scratch directory, which works because neither gets as far as b.txt. The
  // quiet run below does write it and so has to come after the loop.
  for (const std::string& target : {std::string("/dev/full"), closedstdout}) {
    tprocessresult result = runprocess(PCKEXTRACT_PATH, {"a.pck"}, scratch.path(), target);
    EXPECT_EQ(result.exitcode, 1) << target;
    EXPECT_FALSE(fileexists(scratch / "b.txt")) << target;
  }
  // Quiet mode prints nothing, so nothing fails.
  tprocessresult quiet =
      runprocess(PCKEXTRACT_PATH, {"-quiet", "a.pck"}, scratch.path(), closedstdout);
  EXPECT_EQ(quiet.exitcode, 0);
  EXPECT_EQ(readfile(scratch / "b.txt"), "second");
}

// pckextract ends at the first file that cannot be created; pck reports each and goes on.
TEST_P(MachineFaults, AFileWhereADirectoryMustGoMakesItsFilesInvalid) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"a.txt", "first"}, {"d/x", "x"}, {"d/y", "y"}}));
  // A plain file takes the name that d/x and d/y need for their directory. Neither program may
  // remove it to make room, which the last check of the test confirms.
  writefile(scratch / "d", "in the way");
  if (GetParam() == tprogram::pck) {
    tcommandresult result = pck({"extract", "-q", "a.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, 1);
    EXPECT_EQ(result.err, "pck: d/x: a file stands where a directory is needed: d\n"
                          "pck: d/y: a file stands where a directory is needed: d\n");
  } else {
    tprocessresult result = runprocess(PCKEXTRACT_PATH, {"a.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, 1);
    EXPECT_EQ(maskaddress(result.output),
              "a.txt\r\nd/x" + errortext("EInOutError", "Invalid filename."));
  }
  EXPECT_EQ(readfile(scratch / "a.txt"), "first");
  EXPECT_EQ(readfile(scratch / "d"), "in the way");
}

// Of the 16 entries three are written (the 254 f's, ok.txt and dir/ok2), one is too long and 12
// are unsafe. pck's messages match these numbers one for one; pckextract's do not, as traced at
// its expected output.
TEST_P(HostileArchives, NothingLeavesTheOutputDirectoryAndEveryRefusalIsCounted) {
  tscratch scratch;
  std::vector<pckentry> entries;
  // The name with a NUL needs its explicit length, as the literal alone would end after the n. The
  // names of 254 and 255 characters stand on either side of the length limit: the first is
  // written, the second refused.
  for (std::string name : std::vector<std::string>{"../x", "a/../../x", "/etc/x", ".", "..", "a//b",
                                                   std::string("n\0l", 3), std::string(254, 'f'),
                                                   std::string(255, 'g'), "d/", "ok.txt", "dir/ok2",
                                                   "/", "//", "e/./f", "a/.."}) {
    entries.push_back({name, "data"});
  }
  writefile(scratch / "h.pck", writepck(entries));
  if (GetParam() == tprogram::pck) {
    // The output directory is made by pck itself.
    tcommandresult result = pck({"extract", "-q", "-C", "l1/l2", "h.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, 1);
    EXPECT_EQ(result.out, "");
    // Every entry of the table is judged on its own and named as the archive stores it.
    EXPECT_EQ(countlines(result.err, ": unsafe path\n"), 12u) << result.err;
    EXPECT_NE(result.err.find("pck: /etc/x: unsafe path\n"), std::string::npos);
    EXPECT_EQ(countlines(result.err, ": path too long\n"), 1u);
    EXPECT_NE(result.err.find("pck: n\\x00l: unsafe path\n"), std::string::npos);
  } else {
    // pckextract runs inside the output directory, two levels down. If ../x or a/../../x were let
    // through, it would land in l1, still within the scratch directory, where the tree comparison
    // below would show it.
    fs::create_directories(scratch / "l1/l2");
    tprocessresult result = runprocess(PCKEXTRACT_PATH, {"../../h.pck"}, scratch / "l1/l2");
    // Refused entries leave pckextract's exit code at 0, so its output alone tells of them; pck
    // exits with 1 for the same archive.
    EXPECT_EQ(result.exitcode, 0);
    const std::string unsafe = "    FAILED: unsafe path\r\n";
    // Refused names appear cut short: ../x as "..", a/../../x as "a/..", a//b as "a/", e/./f as
    // "e/.". The three names that begin with a slash share the one line without a name, so 16
    // entries give 14 lines: 3 written and 11 errors. The lines come in sorted order, not in the
    // order of the table.
    EXPECT_EQ(result.output, "." + unsafe + ".." + unsafe + ".." + unsafe + unsafe + "a/.." +
                                 unsafe + "a/.." + unsafe + "a/" + unsafe + "d/" + unsafe +
                                 "dir/ok2\r\n" + "e/." + unsafe + std::string(254, 'f') + "\r\n" +
                                 std::string(255, 'g') + "    FAILED: path too long\r\n" +
                                 std::string("n\0l", 3) + unsafe +
                                 "ok.txt\r\n\r\ndone, 11 errors\r\n");
  }
  // pckextract makes the directories that refused names imply; pck only those of names it writes.
  std::vector<std::string> tree{"h.pck",         "l1/",      "l1/l2/",
                                "l1/l2/a/",      "l1/l2/d/", "l1/l2/dir/",
                                "l1/l2/dir/ok2", "l1/l2/e/", "l1/l2/" + std::string(254, 'f'),
                                "l1/l2/ok.txt"};
  if (GetParam() == tprogram::pck) {
    // Erasing keeps the order of the remaining paths, which the comparison with listtree's result
    // depends on.
    std::erase_if(tree, [](const std::string& path) {
      return path == "l1/l2/a/" || path == "l1/l2/d/" || path == "l1/l2/e/";
    });
  }
  EXPECT_EQ(listtree(scratch.path()), tree);
  EXPECT_TRUE(scratch.outsideuntouched());
}

namespace {

// Raw deflate data of `total` zero bytes, made of repeated fully flushed segments so that no
// gigabyte ever has to be compressed.
std::string zerobomb(int64_t total) {
  constexpr int64_t segment = 1 << 20;
  auto segmentdata = [](int64_t length, int flush) {
    z_stream z{};
    // Negative window bits give raw deflate data, without the zlib header and checksum.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound covers a single call with Z_FINISH; the 64 spare bytes leave room for what a
    // full flush adds. The one deflate call below can then take all the input.
    std::string in(static_cast<size_t>(length), '\0'), out(deflateBound(&z, segment) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  // A full flush ends on a byte boundary and forgets the earlier data, so the segment refers to
  // nothing before it and can be repeated as it is. It holds no final block, so decoding goes on
  // into the next copy.
  std::string whole = segmentdata(segment, Z_FULL_FLUSH);
  std::string bomb;
  // For 2147483647 bytes this appends 2047 copies of 1048576 bytes, which leaves 1048575 for the
  // tail.
  for (int64_t done = 0; done + segment <= total; done += segment) {
    bomb += whole;
  }
  // The tail carries the final block. It is needed even when total is a whole number of segments
  // and no bytes are left, or the stream would have no end.
  return bomb + segmentdata(total % segment, Z_FINISH);
}

} // namespace

TEST_P(HostileArchives, ResourceBombsEndAtOnceOrRunInBoundedMemory) {
  tscratch scratch;
  // 2,000,000 entries claimed in a few hundred bytes.
  std::string claims = pckheader(2000000) + writepck({{"a", "x"}, {"b", "y"}}).substr(136);
  writefile(scratch / "claims.pck", claims);
  // This is 256 MiB, an eighth of what the bomb inflates to, so a program that held the whole
  // entry in memory would exceed it.
  const long boundkb = 256 * 1024; // the table's slots, not 2,000,000 entries' worth
  // About 2 MB of deflate data that inflate to 2 GiB less one byte, read to their end.
  const int32_t huge = 2147483647;
  // "liar" claims the same size as the bomb but its data inflate to three bytes, so it must fail
  // as truncated. "after" shows that the run goes on past it.
  std::string bomb = writepck({{"bomb", "", 1, huge, {}, {}, {}, zerobomb(huge)},
                               {"liar", "", 1, huge, {}, {}, {}, rawdeflate("few")},
                               {"after", "fine"}});
  if (GetParam() == tprogram::pck) {
    tcommandresult result = pck({"extract", "claims.pck"}, scratch.path());
    // pck exits with 2 when the archive itself cannot be read, and with 1 below, where only an
    // entry fails.
    EXPECT_EQ(result.exitcode, 2);
    EXPECT_EQ(result.err, "pck: claims.pck: read wrong number of bytes for filename\n");
    EXPECT_LT(result.maxrsskb, boundkb);
    writefile(scratch / "bomb.pck", bomb);
    result = pck({"test", "bomb.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, 1);
    EXPECT_EQ(result.out, "bomb.pck: liar: truncated\nbomb.pck: 3 entries, 1 failed\n");
    EXPECT_LT(result.maxrsskb, boundkb); // streamed, never held whole
    return;
  }
  tprocessresult result = runprocess(PCKEXTRACT_PATH, {"claims.pck"}, scratch.path());
  EXPECT_EQ(result.exitcode, 1);
  EXPECT_EQ(maskaddress(result.output),
            errortext("Exception", "read wrong number of bytes for filename."));
  EXPECT_LT(result.maxrsskb, boundkb);

  writefile(scratch / "bomb.pck", bomb);
  // Simulation still decodes the data, as the truncated entry shows, but spares the disk a file of
  // 2 GiB.
  result = runprocess(PCKEXTRACT_PATH, {"-simulate", "bomb.pck"}, scratch.path());
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "bomb\r\nliar    FAILED: truncated\r\nafter\r\n\r\n"
                           "running in simulation mode, not written anything to disk\r\n"
                           "done, 1 errors\r\n");
  EXPECT_LT(result.maxrsskb, boundkb); // streamed, never held whole
}

// pckextract ends its run at a reader's error; pck test reports it and goes on.
TEST_P(HostileArchives, LiesInTheTableEndAsShortReadsOrTheReadersErrors) {
  // The text deflates to 3095 bytes, the number in the messages below; other text or another
  // compressed size would change them.
  std::string text = testbytes(5000, 3, true);
  const std::string truncated = "    FAILED: truncated\r\n\r\ndone, 1 errors\r\n";
  // The entry's values are name, data, method, original size, stored size and offset, and {} keeps
  // the true value. A stored entry that runs short is "truncated" and pckextract exits with 0; a
  // deflated one whose stored bytes run out raises the reader's error and ends it with 1.
  struct {
    pckentry entry;
    std::string output;
    int exitcode;
    std::string reason; // pck's
  } cases[] = {
      {{"stored-negative-offset", "abc", 0, {}, {}, -100},
       "stored-negative-offset" + truncated,
       0,
       "truncated"},
      {{"deflated-negative-offset", text, 1, {}, {}, -100},
       "deflated-negative-offset" +
           errortext("Exception", "did not read expected amount of bytes from source: 0 3095."),
       1,
       "the archive ends inside the entry's stored data (read 0 of 3095 bytes)"},
      {{"deflated-negative-storedsize", text, 1, {}, -5},
       "deflated-negative-storedsize" + truncated,
       0,
       "truncated"},
      {{"stored-beyond-2gib", "abc", 0, 2000, {}, 2147483000},
       "stored-beyond-2gib" + truncated,
       0,
       "truncated"},
      {{"stored-beyond-the-file", "abc", 0, 2000},
       "stored-beyond-the-file" + truncated,
       0,
       "truncated"},
      {{"deflated-beyond-the-file", text, 1, {}, 10000},
       "deflated-beyond-the-file" +
           errortext("Exception", "did not read expected amount of bytes from source: 3095 10000."),
       1,
       "the archive ends inside the entry's stored data (read 3095 of 10000 bytes)"},
  };
  for (const auto& c : cases) {
    tscratch scratch;
    // A sound first entry, so that the lie cannot fail recognition instead.
    if (GetParam() == tprogram::pck) {
      // Every entry is counted, the lie's included.
      writefile(scratch / "lie.pck", writepck({{"0", "0"}, {"z", "z"}, c.entry}));
      tcommandresult result = pck({"test", "lie.pck"}, scratch.path());
      EXPECT_EQ(result.exitcode, 1);
      EXPECT_EQ(result.out,
                "lie.pck: " + c.entry.name + ": " + c.reason + "\nlie.pck: 3 entries, 1 failed\n");
      continue;
    }
    // The lie comes last, so the file ends with its data. That is why the entry claiming 10000
    // stored bytes gets exactly 3095 of them.
    writefile(scratch / "lie.pck", writepck({{"0", "0"}, c.entry}));
    tprocessresult result = runprocess(PCKEXTRACT_PATH, {"lie.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, c.exitcode) << c.entry.name;
    EXPECT_EQ(maskaddress(result.output), "0\r\n" + c.output);
  }
}

TEST_P(HostileArchives, DataMayOverlapOrLieInsideTheTable) {
  tscratch scratch;
  std::string text = testbytes(5000, 3, true);
  // The data begin after a header of 136 bytes and, for each entry, 20 bytes plus its name: 136 +
  // 21 + 21 + 25 = 203.
  const int32_t dataoffset = 136 + (20 + 1) + (20 + 1) + (20 + 5);
  // "b" points at the data of "a", which start at 203, and "table" is a stored entry of 203 bytes
  // at offset 0, so its content is the archive's own header and table.
  std::string archive = writepck(
      {{"a", text, 1}, {"b", text, 1, {}, {}, dataoffset}, {"table", "", 0, dataoffset, {}, 0}});
  writefile(scratch / "overlap.pck", archive);
  if (GetParam() == tprogram::pck) {
    EXPECT_EQ(pck({"extract", "-q", "overlap.pck"}, scratch.path()).exitcode, 0);
  } else {
    tprocessresult result = runprocess(PCKEXTRACT_PATH, {"overlap.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, 0);
    EXPECT_EQ(result.output, "a\r\nb\r\ntable\r\n\r\ndone\r\n");
  }
  EXPECT_EQ(readfile(scratch / "a"), text);
  EXPECT_EQ(readfile(scratch / "b"), text);
  EXPECT_EQ(readfile(scratch / "table"), archive.substr(0, dataoffset));
}

// A FIFO or a socket where a file goes (or at the end of a link there) is never written and never
// waited on: its creation fails with "File access denied."; a device is still written.
TEST(MachineFaultsOfPckextract, PipesInTheWayAreRefusedAtOnce) {
  enum class tkind { fifo, fifolink, socket, devnull };
  struct {
    tkind kind;
    int exitcode;
    std::string output;
  } cases[] = {
      {tkind::fifo, 1, "a.txt\r\nb.txt" + errortext("EInOutError", "File access denied.")},
      {tkind::fifolink, 1, "a.txt\r\nb.txt" + errortext("EInOutError", "File access denied.")},
      {tkind::socket, 1, "a.txt\r\nb.txt" + errortext("EInOutError", "File access denied.")},
      {tkind::devnull, 0, "a.txt\r\nb.txt\r\n\r\ndone\r\n"},
  };
  for (const auto& c : cases) {
    // Adds the kind's number to any failure in this round, since the cases carry no name.
    SCOPED_TRACE(static_cast<int>(c.kind));
    tscratch scratch;
    writefile(scratch / "a.pck",
              writepck({{"a.txt", "first"}, {"b.txt", std::string(200000, 'b'), 1}}));
    std::string target = scratch / "b.txt";
    int socketfd = -1;
    switch (c.kind) {
    case tkind::fifo:
      ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
      break;
    case tkind::fifolink:
      ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0666), 0);
      // The target is relative and so resolves in the link's own directory, where the FIFO was
      // just made.
      fs::create_symlink("pipe", target);
      break;
    case tkind::socket: {
      socketfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The strict comparison leaves room for a terminating NUL, which the zeroed address
      // supplies. A scratch path too long for sun_path fails here instead of overrunning it.
      ASSERT_LT(target.size(), sizeof address.sun_path);
      std::copy(target.begin(), target.end(), address.sun_path);
      // Binding is what creates the socket's name on disk; nothing listens on it.
      ASSERT_EQ(::bind(socketfd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      break;
    }
    case tkind::devnull:
      fs::create_symlink("/dev/null", target);
      break;
    }
    tprocessresult result = runprocess(PCKEXTRACT_PATH, {"a.pck"}, scratch.path());
    EXPECT_EQ(result.exitcode, c.exitcode);
    EXPECT_EQ(maskaddress(result.output), c.output);
    EXPECT_EQ(readfile(scratch / "a.txt"), "first");
    // The descriptor stays open during the run and is -1 in the cases without a socket.
    if (socketfd >= 0) {
      ::close(socketfd);
    }
  }
}
