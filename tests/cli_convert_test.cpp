// pck convert, run as a program: round trips that give back the same archive, archives made by
// other tools on this machine, what is left out and why, and damaged or hostile inputs refused
// with a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/createrun.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// A tree of text, random and empty files, one large enough to be written in several pieces
// unless smaller is asked for.
void maketree(const std::string& root, size_t large = 1200000) {
  fs::create_directories(root + "/docs/deep/er");
  fs::create_directories(root + "/bin");
  writefile(root + "/readme.txt", testbytes(5000, 1, true));
  // The size is a parameter because the test that runs several outside tools, each on a fresh
  // tree, asks for a smaller file.
  writefile(root + "/docs/deep/er/guide.txt", testbytes(large, 2, true));
  writefile(root + "/docs/empty.dat", "");
  writefile(root + "/bin/random.bin", testbytes(70000, 3));
  writefile(root + "/caf\u00e9.txt", "caf\u00e9");
}

// A tar member's 512-byte header (ustar) followed by its data, padded to 512 bytes.
std::string tarmember(const std::string& name, const std::string& data, char type = '0',
                      const std::string& link = "") {
  // Zero bytes fill the fields that are not set below and also end the ones that are shorter than
  // their field.
  std::string header(512, '\0');
  // Overwrites in place, so the header stays 512 bytes as long as the text fits; a name longer
  // than its 100 bytes would run into the mode field.
  auto put = [&](size_t at, const std::string& text) { header.replace(at, text.size(), text); };
  auto octal = [](size_t width, uint64_t value) {
    char text[32];
    // Writes width - 1 digits with leading zeros, leaving the field's last byte as the zero that
    // ends it: octal(8, 0644) gives "0000644".
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    return std::string(text);
  };
  put(0, name);
  put(100, octal(8, 0644));
  put(108, octal(8, 0));
  put(116, octal(8, 0));
  put(124, octal(12, data.size()));
  put(136, octal(12, 0));
  // The checksum is defined over the header with its own field read as eight spaces, so these must
  // be in place before the sum is taken.
  put(148, "        ");
  header[156] = type;
  put(157, link);
  // The length is given because the text holds a zero byte. The literal is split so that the
  // digits after \0 are not read as part of the octal escape.
  put(257, std::string("ustar\0"
                       "00",
                       8));
  unsigned sum = 0;
  // Bytes are added as unsigned; a name such as "caf\xE9" would otherwise lower the sum where char
  // is signed.
  for (unsigned char byte : header) {
    sum += byte;
  }
  // Six digits and a zero byte go over the first seven spaces, and the eighth space stays, which
  // is the usual form of this field.
  put(148, octal(7, sum) + std::string(1, '\0'));
  std::string padded = data;
  // Rounds up to whole blocks: 1 byte becomes 512, 5000 become 5120, and empty data stays empty.
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return header + padded;
}

std::string tarend() {
  // Two zero blocks of 512 bytes mark the end of a tar archive.
  return std::string(1024, '\0');
}

TEST(cliconvert, roundtripsgivebackthesamearchive) {
  tscratch scratch;
  maketree(scratch / "src");
  ASSERT_EQ(runpck({"create", "-q", "../a.pck", "."}, scratch / "src").exitcode, 0);
  for (const char* name : {"a.zip", "a.tar", "a.tar.gz", "a.tgz", "a.tar.xz", "a.tar.zst"}) {
    SCOPED_TRACE(name);
    tcommandresult out = runpck({"convert", "-q", "a.pck", name}, scratch.path());
    ASSERT_EQ(out.exitcode, 0) << out.err;
    tcommandresult back = runpck({"convert", "-q", name, "b.pck"}, scratch.path());
    ASSERT_EQ(back.exitcode, 0) << back.err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary archives.
    EXPECT_TRUE(readfile(scratch / "a.pck") == readfile(scratch / "b.pck"));
    // Without this, a later format could be compared with the file an earlier one left behind.
    fs::remove(scratch / "b.pck");
  }
  // The zip and bsdtar of this machine unpack the same tree.
  struct ttool {
    const char* program;
    std::vector<std::string> args; // the archive goes last
    const char* archive;
  };
  const ttool tools[] = {{"/usr/bin/unzip", {"-q"}, "a.zip"},
                         {"/usr/bin/bsdtar", {"-xf"}, "a.tar.xz"}};
  for (const ttool& tool : tools) {
    // A tool that is not installed is passed over, so on such a machine only the round trips above
    // are checked.
    if (!fs::exists(tool.program)) {
      continue;
    }
    SCOPED_TRACE(tool.program);
    fs::remove_all(scratch / "out");
    fs::create_directories(scratch / "out");
    std::vector<std::string> args = tool.args;
    args.push_back(scratch / tool.archive);
    ASSERT_EQ(runprocess(tool.program, args, scratch / "out").exitcode, 0);
    // The lists of names are compared first, and a difference there stops the test with a readable
    // message before the contents are looked at.
    ASSERT_EQ(listtree(scratch / "out"), listtree(scratch / "src"));
    EXPECT_TRUE(treecontents(scratch / "out") == treecontents(scratch / "src"));
  }
}

TEST(cliconvert, archivesmadebyothertools) {
  struct tcase {
    std::vector<std::string> make;    // run in the tree; "ARCHIVE" stands for the archive
    std::vector<std::string> extract; // run in an empty directory
    const char* archive;
  };
  const tcase cases[] = {
      {{"/usr/bin/zip", "-qr", "-9", "ARCHIVE", "."},
       {"/usr/bin/unzip", "-q", "ARCHIVE"},
       "made.zip"},
      {{"/usr/bin/zip", "-qr", "-Z", "bzip2", "ARCHIVE", "."},
       {"/usr/bin/unzip", "-q", "ARCHIVE"},
       "bzip2.zip"},
      {{"/usr/bin/bsdtar", "-czf", "ARCHIVE", "."},
       {"/usr/bin/bsdtar", "-xf", "ARCHIVE"},
       "made.tar.gz"},
      {{"/usr/bin/bsdtar", "--format", "7zip", "-cf", "ARCHIVE", "."},
       {"/usr/bin/bsdtar", "-xf", "ARCHIVE"},
       "made.7z"},
      {{"/usr/bin/7zz", "a", "-bd", "-bso0", "ARCHIVE", "."},
       {"/usr/bin/7zz", "x", "-bd", "-bso0", "ARCHIVE"},
       "7zz.7z"},
  };
  for (const tcase& test : cases) {
    SCOPED_TRACE(test.archive);
    // Both programs are needed: one makes the archive, the other gives the tree to compare with. A
    // missing one skips the row and the test still passes.
    if (!fs::exists(test.make[0]) || !fs::exists(test.extract[0])) {
      std::printf("skipped %s: %s is not installed\n", test.archive, test.make[0].c_str());
      continue;
    }
    tscratch scratch;
    maketree(scratch / "src", 200000);
    auto run = [&](const std::vector<std::string>& command, const std::string& cwd) {
      std::vector<std::string> args(command.begin() + 1, command.end());
      for (std::string& arg : args) {
        // The placeholder becomes the path in the scratch directory, outside the tree being
        // packed, so the tool does not pack its own output.
        arg = arg == "ARCHIVE" ? scratch / test.archive : arg;
      }
      return runprocess(command[0], args, cwd).exitcode;
    };
    ASSERT_EQ(run(test.make, scratch / "src"), 0);
    tcommandresult converted = runpck({"convert", "-q", test.archive, "made.pck"}, scratch.path());
    ASSERT_EQ(converted.exitcode, 0) << converted.err;
    fs::create_directories(scratch / "theirs");
    ASSERT_EQ(run(test.extract, scratch / "theirs"), 0);
    ASSERT_EQ(extractwithpckextract(scratch / "made.pck", scratch / "ours"), 0);
    // The result is held against what the other tool extracts from its own archive, not against
    // the source tree, so whatever that tool does to the tree when packing does not count as a
    // difference.
    ASSERT_EQ(listtree(scratch / "ours"), listtree(scratch / "theirs"));
    EXPECT_TRUE(treecontents(scratch / "ours") == treecontents(scratch / "theirs"));
  }
}

TEST(cliconvert, whatpckcannotholdislistedandleftout) {
  tscratch scratch;
  // Only kept.txt and the second full/f should survive. The member full/ draws no message of its
  // own because a file lies in it, while empty/ has nothing to carry it.
  const std::string tar = tarmember("./kept.txt", "kept") + tarmember("../evil", "x") +
                          tarmember("/etc/abs", "x") + tarmember("a//b", "x") +
                          tarmember("link", "", '2', "kept.txt") +
                          tarmember("hard", "", '1', "kept.txt") + tarmember("dev", "", '3') +
                          tarmember("empty/", "", '5') + tarmember("full/", "", '5') +
                          tarmember("full/f", "old") + tarmember("full/f", "new") + tarend();
  writefile(scratch / "in.tar", tar);
  tcommandresult run = runpck({"convert", "-q", "in.tar", "out.pck"}, scratch.path());
  // Exit code 1 still comes with a written archive, which the list and cat commands below read.
  EXPECT_EQ(run.exitcode, 1);
  for (const char* said :
       {"../evil: an empty, \".\" or \"..\" component", "/etc/abs: an absolute path",
        "a//b: an empty", "link: a symbolic link", "hard: a hard link to kept.txt", "dev: a device",
        "empty/: an empty directory", "full/f: replaced by a later member"}) {
    EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
  }
  EXPECT_EQ(runpck({"list", "out.pck"}, scratch.path()).out, "full/\nfull/f\nkept.txt\n");
  EXPECT_EQ(runpck({"cat", "out.pck", "full/f"}, scratch.path()).out, "new");
  // With --lossy the same omissions no longer count as a failure, and the out.pck of the first run
  // is written over.
  EXPECT_EQ(runpck({"convert", "-q", "--lossy", "in.tar", "out.pck"}, scratch.path()).exitcode, 0);
}

TEST(cliconvert, refusalsandhostileinputsleavenothing) {
  tscratch made;
  maketree(made / "src");
  ASSERT_EQ(runpck({"create", "-q", "../a.pck", "."}, made / "src").exitcode, 0);
  ASSERT_EQ(runpck({"convert", "-q", "a.pck", "a.zip"}, made.path()).exitcode, 0);
  const std::string zip = readfile(made / "a.zip");
  pckentry damaged = pckfile("bad.dat", std::string(5000, 'x'), 1);
  // Swaps the entry's stored bytes for text that does not decompress, so the fault appears only
  // when the content is read.
  damaged.stored = "not deflate";
  struct tcase {
    const char* name;
    std::string in; // written as IN
    const char* inname;
    const char* outname;
    int exitcode;
    const char* said;
  };
  // The cuts fall in different places. Taking 22 bytes off the zip removes its end record, which
  // is that long when it has no comment; 2000 bytes of the tar keep the 512-byte header and 1488
  // of the 5000 data bytes. Inputs that cannot be read and formats that are refused give 2, a
  // damaged entry gives 1.
  const tcase cases[] = {
      {"tar header with a wrong checksum", tarmember("a", "x").replace(148, 6, "000001") + tarend(),
       "in.tar", "out.pck", 2, "in.tar: cannot be read"},
      {"random bytes", testbytes(3000, 9), "in.bin", "out.pck", 2, "in.bin: cannot be read"},
      {"zip cut short", zip.substr(0, zip.size() / 2), "in.zip", "out.pck", 2,
       "in.zip: cannot be read"},
      {"zip without its end", zip.substr(0, zip.size() - 22), "in.zip", "out.pck", 2,
       "in.zip: cannot be read"},
      {"tar member cut short", tarmember("a", std::string(5000, 'a')).substr(0, 2000), "in.tar",
       "out.pck", 2, "in.tar: cannot be read"},
      {"name that would not come back", tarmember("caf\xE9", "x") + tarend(), "in.tar", "out.pck",
       2, "caf\\xe9: name is not valid UTF-8"},
      {"damaged PCK to ZIP", writepck({damaged}), "in.pck", "out.zip", 1,
       "out.zip: bad.dat: invalid"},
      {"damaged PCK to tar", writepck({damaged}), "in.pck", "out.tar", 1,
       "out.tar: bad.dat: invalid"},
      {"PCK to PCK", writepck({pckfile("a", "x")}), "in.pck", "out.pck", 2, "give OUT a name"},
      {"unknown format asked", writepck({pckfile("a", "x")}), "in.pck", "out.rar", 2,
       "give OUT a name"},
  };
  for (const tcase& test : cases) {
    SCOPED_TRACE(test.name);
    tscratch scratch;
    writefile(scratch / test.inname, test.in);
    tcommandresult run = runpck({"convert", "-q", test.inname, test.outname}, scratch.path());
    EXPECT_EQ(run.exitcode, test.exitcode) << run.err;
    EXPECT_NE(run.err.find(test.said), std::string::npos) << run.err;
    // The input must be the only thing left, which rules out both a partial output and a temporary
    // file.
    EXPECT_EQ(listtree(scratch.path()), std::vector<std::string>{test.inname});
  }
}

} // namespace
