// pck create, run as a program: archives that pckextract turns back into the same tree, the
// refusals that leave nothing written, and the write that is all or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/createrun.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

const std::string oldarchive = "an archive from before, which a refused run leaves alone";

// The files of a tree to make below a directory: path and content.
using ttree = std::vector<std::pair<std::string, std::string>>;

void maketree(const std::string& root, const ttree& tree) {
  for (const auto& [path, content] : tree) {
    // Directories exist only as parents of files here, so a tree given this way cannot hold an
    // empty directory; tests that need one make it themselves.
    fs::create_directories(fs::path(root + "/" + path).parent_path());
    writefile(root + "/" + path, content);
  }
}

// Only the old archive and the tree's own files: no temporary file left behind.
std::vector<std::string> leftovers(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(directory)) {
    names.push_back(item.path().filename().string());
  }
  // Directory iteration has no set order, so the names are sorted before they are compared with
  // another list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(clicreate, refusesnamesthatwouldnotcomeback) {
  // With "d/" in front and "/abcd" behind, the path has 2 + 250 + 1 + 4 = 257 bytes. It is spread
  // over two components because a single file name on Linux is limited to 255 bytes.
  const std::string longname = std::string(250, 'n');
  struct tcase {
    const char* name;
    ttree tree;
    std::vector<std::string> args; // after the archive's name
    // Each entry is the start of a message without its "pck: " prefix, and there is one for each
    // problem the run should report, since their number is checked too.
    std::vector<std::string> listed;
  };
  // Some rows hold a good file beside the bad one, such as d/ok or the name of 254 bytes, to show
  // that it is not reported and that one bad name stops the whole archive. A clash in case is
  // reported for both sides, so those rows list two messages.
  const tcase cases[] = {
      {"not utf-8",
       {{"d/caf\xE9", "x"}, {"d/ok", "y"}},
       {"d"},
       {"d/caf\\xe9: name is not valid UTF-8"}},
      {"backslash", {{"d/a\\b", "x"}}, {"d"}, {"d/a\\\\b: name holds a \"\\\""}},
      {"longer than extraction takes",
       {{"d/" + longname + "/" + "abcd", "x"}, {"d/" + std::string(252, 'm'), "fits"}},
       {"d"},
       {"d/" + longname + "/abcd: name of 257 bytes"}},
      {"directories differing in case",
       {{"d/A/1", "x"}, {"d/a/2", "y"}},
       {"d"},
       {"d/A/: differs only in the case", "d/a/: differs only in the case"}},
      {"a file hiding a directory",
       {{"d/f/X", "x"}, {"d/f/x/y", "y"}},
       {"d"},
       {"d/f/X: differs only in the case", "d/f/x/: differs only in the case"}},
      {"outside the current directory",
       {{"d/a", "x"}},
       {"d", "../outside"},
       {"../outside: lies outside"}},
      {"missing", {{"d/a", "x"}}, {"d", "nothere"}, {"nothere: No such file or directory"}},
      {"12-byte table that reads as a 20-byte one",
       {{"a", "data"}, {"b", ""}},
       {"--layout", "12", "a", "b"},
       {"out.pck: the archive would not be recognised as a PCK archive in the 12-byte "
        "layout; use --layout 20"}},
      {"12-byte archive too short to be recognised",
       {{"a", ""}},
       {"--layout", "12", "a"},
       {"out.pck: the archive would not be recognised"}},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    tscratch scratch;
    maketree(scratch.path(), c.tree);
    writefile(scratch / "out.pck", oldarchive);
    // Taken after the old archive is in place, so that the comparison at the end shows any file
    // added or removed by the run.
    const std::vector<std::string> before = leftovers(scratch.path());
    std::vector<std::string> args = {"create", "out.pck"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tcommandresult result = runpck(args, scratch.path());
    EXPECT_EQ(result.exitcode, 2) << result.err;
    for (const std::string& line : c.listed) {
      EXPECT_NE(result.err.find("pck: " + line), std::string::npos) << line << "\n" << result.err;
    }
    // The summary line gives the number of problems, so a good file reported by mistake would show
    // here: for directories that differ in case it is 2.
    EXPECT_NE(result.err.find("pck: out.pck: not written: " + std::to_string(c.listed.size())),
              std::string::npos)
        << result.err;
    EXPECT_EQ(readfile(scratch / "out.pck"), oldarchive);
    EXPECT_EQ(leftovers(scratch.path()), before);
    EXPECT_TRUE(scratch.outsideuntouched());
  }
}

TEST(clicreate, filesdifferingonlyincasecomeback) {
  tscratch scratch;
  // Files may differ only in case, both within one directory and in a subdirectory; it is
  // directories clashing with another path that the refusals above cover.
  maketree(scratch / "src", {{"include/xt_connmark.h", "small"},
                             {"include/xt_CONNMARK.h", "CAPITAL"},
                             {"include/sub/Readme", "1"},
                             {"include/sub/README", "2"}});
  ASSERT_EQ(runpck({"create", "../a.pck", "include"}, scratch / "src").exitcode, 0);
  ASSERT_EQ(extractwithpckextract(scratch / "a.pck", scratch / "out"), 0);
  EXPECT_EQ(treecontents(scratch / "out"), treecontents(scratch / "src"));
}

TEST(clicreate, sametreesamebyteswhatevertheorderofmaking) {
  // The names a-b, a.txt and a/b part at "-", "." and "/", which are neighbours in ASCII, so
  // sorting by whole path and sorting directory by directory could give different orders.
  const ttree files = {
      {"b/z", testbytes(3000, 1, true)}, {"a-b", "dash"}, {"a.txt", "dot"},
      {"a/b", testbytes(200000, 2)},     {"a/c/d", ""},   {"b/large", testbytes(3000000, 3, true)}};
  // Making the files in the opposite order may change the order in which the file system lists
  // them, which must not reach the archive.
  ttree reversed(files.rbegin(), files.rend());
  tscratch scratch;
  maketree(scratch / "one", files);
  maketree(scratch / "two", reversed);
  ASSERT_EQ(runpck({"create", "../one.pck", "."}, scratch / "one").exitcode, 0);
  // One thread here against the default above, so the number of threads must not change the bytes
  // either.
  ASSERT_EQ(runpck({"create", "--threads", "1", "../two.pck", "."}, scratch / "two").exitcode, 0);
  EXPECT_EQ(readfile(scratch / "one.pck"), readfile(scratch / "two.pck"));
  ASSERT_EQ(extractwithpckextract(scratch / "one.pck", scratch / "out"), 0);
  EXPECT_EQ(treecontents(scratch / "out"), treecontents(scratch / "one"));
}

TEST(clicreate, optionsshapethearchive) {
  const ttree files = {{"data/text.txt", testbytes(100000, 4, true)},
                       {"data/random.bin", testbytes(100000, 5)},
                       {"data/skip.tmp", "left out"},
                       {"data/cache/x", "left out"},
                       {"other/keep", "kept"}};
  struct tcase {
    const char* name;
    std::vector<std::string> args;
    ttree expected;             // the extracted tree
    // Left null in the rows that expect no particular message, which skips the check.
    const char* said = nullptr; // on standard error
  };
  const ttree kept = {{"data/random.bin", files[1].second},
                      {"data/text.txt", files[0].second},
                      {"other/keep", "kept"}};
  // The order does not matter, because the expected tree is written to disk before it is compared.
  const ttree all = {files[4], files[3], files[2], files[1], files[0]};
  // Excludes are tried as a pattern, as a directory and as a path with "./" and a closing slash.
  // With -C data the entry is named text.txt without its directory, and data/cache/../../other/
  // comes down to other.
  const tcase cases[] = {
      {"excludes", {"--exclude", "*.tmp", "--exclude", "data/cache", "."}, kept},
      {"excludes written as paths",
       {"--exclude", "./data/cache/", "--exclude", "*.tmp", "."},
       kept},
      {"an exclude that leaves nothing out, with -v",
       {"-v", "--exclude", "*.tmp", "--exclude", "data/cache", "--exclude", "*.bak", "."},
       kept,
       "pck: *.bak: excludes no file\n"},
      {"store", {"--store", "."}, all},
      {"12-byte layout", {"--layout", "12", "."}, all},
      {"level 1", {"-1", "."}, all},
      {"level 9", {"--level", "9", "."}, all},
      {"base directory", {"-C", "data", "text.txt"}, {{"text.txt", files[0].second}}},
      {"path with dots", {"data/cache/../../other/"}, {{"other/keep", "kept"}}},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    tscratch scratch;
    maketree(scratch / "src", files);
    // The case's own options follow -q, so the row with -v also shows that its message appears
    // although -q came first.
    std::vector<std::string> args = {"create", "-q", "../a.pck"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tcommandresult result = runpck(args, scratch / "src");
    ASSERT_EQ(result.exitcode, 0) << result.err;
    if (c.said) {
      EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    ASSERT_EQ(extractwithpckextract(scratch / "a.pck", scratch / "out"), 0);
    // The expected files are written out as a real tree, so both sides go through treecontents and
    // their directories are listed in the same way.
    maketree(scratch / "expected", c.expected);
    EXPECT_EQ(treecontents(scratch / "out"), treecontents(scratch / "expected"));
  }
}

TEST(clicreate, storewritesthebytesastheyare) {
  tscratch scratch;
  const std::string text = testbytes(50000, 6, true);
  maketree(scratch.path(), {{"t.txt", text}});
  ASSERT_EQ(runpck({"create", "--store", "s.pck", "t.txt"}, scratch.path()).exitcode, 0);
  ASSERT_EQ(runpck({"create", "d.pck", "t.txt"}, scratch.path()).exitcode, 0);
  // The 5 is the length of the name t.txt. With 50000 bytes of content the file must be exactly
  // 50161 bytes, so any compression or extra padding would show.
  EXPECT_EQ(readfile(scratch / "s.pck").size(), 136 + 20 + 5 + text.size());
  // The same text without --store has to shrink below three quarters, 37500 bytes with the whole
  // archive counted, which shows that compression is on by default.
  EXPECT_LT(readfile(scratch / "d.pck").size(), text.size() * 3 / 4);
}

TEST(clicreate, skipswhatthearchivecannotholdandsaysso) {
  tscratch scratch;
  maketree(scratch / "src", {{"file", "f"}, {"dir/inner", "i"}});
  // Only the innermost directory is named in the warning below, as empty itself holds a directory.
  fs::create_directories(scratch / "src/empty/deeper");
  ASSERT_EQ(::mkfifo((scratch / "src/fifo").c_str(), 0644), 0);
  // A link to a file is followed: it comes back as tofile with the content of file, unlike the two
  // links below.
  fs::create_symlink("file", scratch / "src/tofile");
  fs::create_symlink("nowhere", scratch / "src/dangling");
  // Leads from dir back to the top of the tree, so following it would never end.
  fs::create_symlink("..", scratch / "src/dir/loop");
  writefile(scratch / "src/out.pck", oldarchive); // the archive itself, replaced

  tcommandresult result = runpck({"create", "out.pck", "."}, scratch / "src");
  // Skipped items are warnings only, and the run still succeeds.
  ASSERT_EQ(result.exitcode, 0) << result.err;
  for (const char* warning : {"pck: fifo: a fifo; skipped", "pck: dangling: a symbolic link",
                              "pck: empty/deeper: an empty directory",
                              "pck: dir/loop: a symbolic link to ., a directory that holds it",
                              "pck: out.pck: the archive being written; skipped"}) {
    EXPECT_NE(result.err.find(warning), std::string::npos) << warning << "\n" << result.err;
  }
  ASSERT_EQ(extractwithpckextract(scratch / "src/out.pck", scratch / "out"), 0);
  // The directory dir/ is listed with empty content. The old out.pck is missing from the tree
  // because the archive must not contain itself.
  EXPECT_EQ(treecontents(scratch / "out"),
            (std::vector<std::pair<std::string, std::string>>{
                {"dir/", ""}, {"dir/inner", "i"}, {"file", "f"}, {"tofile", "f"}}));
}

TEST(clicreate, failurehalfwayleavesnothingbehind) {
  // A file of /proc says it is empty and then holds bytes: it changes while it is read.
  tscratch scratch;
  // The large file sorts ahead of the failing d/m and the small one after it, so the fault lies
  // between files that can be read.
  maketree(scratch.path(), {{"d/a", testbytes(2000000, 7, true)}, {"d/z", "after"}});
  fs::create_symlink("/proc/self/status", scratch / "d/m");
  writefile(scratch / "out.pck", oldarchive);
  tcommandresult result = runpck({"create", "out.pck", "d"}, scratch.path());
  // A fault met while reading gives 1, where names refused beforehand give 2.
  EXPECT_EQ(result.exitcode, 1);
  EXPECT_NE(result.err.find("pck: d/m: changed while it was read; nothing written"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(readfile(scratch / "out.pck"), oldarchive);
  // The old archive and the source directory are all that remains, so the temporary file was
  // removed as well.
  EXPECT_EQ(leftovers(scratch.path()), (std::vector<std::string>{"d", "out.pck"}));
}

TEST(clicreate, progresslineonlyonaterminal) {
  tscratch scratch;
  maketree(scratch.path(), {{"d/a", testbytes(3000000, 8, true)}, {"d/b", "b"}});
  const std::string shown = runonterminal(PCK_PATH, {"create", "t.pck", "d"}, scratch.path()).err;
  // The carriage return and the escape sequence go back to the start of the line and erase it, so
  // each state overwrites the last. The total is 3000001 bytes, which is 2.86 MiB and shows as
  // 2.9.
  EXPECT_NE(shown.find("\r\x1b[K0 B of 2.9 MiB, 0 of 2 entries"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\x1b[Kpck: t.pck: 2 files, "), std::string::npos)
      << "cleared before the summary: " << shown;
  // With -q nothing at all is written, even on a terminal.
  EXPECT_EQ(runonterminal(PCK_PATH, {"create", "-q", "q.pck", "d"}, scratch.path()).err, "");
  // Without a terminal the error output must begin with the summary itself, so no progress text or
  // escape sequence may come before it.
  EXPECT_TRUE(
      runpck({"create", "p.pck", "d"}, scratch.path()).err.starts_with("pck: p.pck: 2 files, "));
  // Showing progress must not affect the archive.
  EXPECT_EQ(readfile(scratch / "t.pck"), readfile(scratch / "p.pck"));
}

TEST(clicreate, usageerrorsandarchivesthatcannotbemade) {
  // In order: no paths given, a level and a layout that are not accepted, an unknown option, an
  // output name taken by a directory, and an output in a directory that does not exist.
  const std::vector<std::vector<std::string>> cases = {{"create", "a.pck"},
                                                       {"create", "--level", "10", "a.pck", "."},
                                                       {"create", "--layout", "16", "a.pck", "."},
                                                       {"create", "--bogus", "a.pck", "."},
                                                       {"create", "dir", "."},
                                                       {"create", "missing/a.pck", "."}};
  tscratch scratch;
  fs::create_directory(scratch / "dir");
  for (const auto& args : cases) {
    tcommandresult result = runpck(args, scratch.path());
    EXPECT_EQ(result.exitcode, 2) << args[2];
    // Only the directory made above may remain, so a failed run leaves no archive, no temporary
    // file and no new missing directory.
    EXPECT_EQ(leftovers(scratch.path()), std::vector<std::string>{"dir"}) << args[2];
  }
}

} // namespace
