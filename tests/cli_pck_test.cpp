// pck's commands run as a real process: their output, their diagnostics and their exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/command.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// The scratch directory is the working directory of the process, so relative names in args, such
// as a.pck or out, are looked up and created there. That keeps the expected diagnostics free of
// temporary paths.
tcommandresult pck(const tscratch& scratch, const std::vector<std::string>& args) {
  return runcommand(PCK_PATH, args, scratch.path());
}

// A small archive of every kind of entry: deflated and stored files in nested directories, a
// name stored in UTF-8, one in Windows-1252, an entry of an unsupported method.
std::string samplearchive() {
  // Many expectations depend on these exact entries. The lone byte E9 is not valid UTF-8, so that
  // name is read as Windows-1252 and listed as C3 A9. No entry is a directory: docs/, docs/images/
  // and música/ follow from the paths alone, which is why test counts 5 entries while list prints
  // 8 lines. The long listing also relies on the lengths of "legacy name" (11) and "logo" (4).
  return writepck({{"readme.txt", "read me\n"},
                   {"docs/guide.txt", std::string(3000, 'g'), 1},
                   {"docs/images/logo.bin", "logo"},
                   {"caf\xE9.txt", "legacy name"},
                   {"m\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt", "utf-8 name", 1}});
}

// Both streams are compared whole, so a case also fixes what must stay empty, and text moving from
// one stream to the other fails it.
struct tcase {
  std::vector<std::string> args;
  int exitcode;
  std::string out;
  std::string err;
};

// Runs each case in a scratch directory holding a.pck (samplearchive) and junk.pck (no archive).
void runcases(const std::vector<tcase>& cases) {
  // The cases share one directory and run in turn, so they should only read: a file left behind by
  // one would be visible to the next.
  tscratch scratch;
  writefile(scratch / "a.pck", samplearchive());
  writefile(scratch / "junk.pck", "no archive at all");
  for (const tcase& c : cases) {
    tcommandresult result = pck(scratch, c.args);
    // Rebuilds the command line as a label, since the EXPECT checks let the loop go on and a
    // failure would otherwise not tell which case it belongs to.
    std::string shown;
    for (const std::string& arg : c.args) {
      shown += arg + " ";
    }
    EXPECT_EQ(result.exitcode, c.exitcode) << shown;
    EXPECT_EQ(result.out, c.out) << shown;
    EXPECT_EQ(result.err, c.err) << shown;
  }
}

// Holds the final newline because usage errors are checked with ends_with: the hint has to be the
// very last line of the diagnostic.
const std::string tryhelp = "Try 'pck --help' for more information.\n";

} // namespace

TEST(pckcommandline, usageerrorsandhelp) {
  tscratch scratch;
  // In turn: no command, an unknown command, no archive, an unknown option, an option without its
  // value, and no archive again. Only the start and the end of the message are fixed, so the
  // wording between them may change freely.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"bogus"}, {"list"}, {"list", "--bogus", "a.pck"}, {"extract", "-C"}, {"test"}}) {
    tcommandresult result = pck(scratch, args);
    EXPECT_EQ(result.exitcode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("pck: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(tryhelp)) << result.err;
  }
  // Help that was asked for is a success: it goes to standard output with exit code 0, and list,
  // test and extract need no archive for it.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"list", "--help"}, {"test", "-h"}, {"extract", "--help"}}) {
    tcommandresult result = pck(scratch, args);
    EXPECT_EQ(result.exitcode, 0);
    EXPECT_NE(result.out.find("Examples:"), std::string::npos) << args.front();
    EXPECT_EQ(result.err, "");
  }
  // The general help documents the exit codes, and this ties its text to the 2 that the loop above
  // expects.
  tcommandresult help = pck(scratch, {"--help"});
  EXPECT_NE(help.out.find("  2  usage error"), std::string::npos);
  tcommandresult version = pck(scratch, {"--version"});
  EXPECT_EQ(version.exitcode, 0);
  EXPECT_TRUE(version.out.starts_with("pck ")) << version.out;
}

TEST(pcklist, entriesintheorderofextraction) {
  // Paths come in byte order, not in table order: readme.txt is the first entry written and the
  // last one listed. A directory is shown with a trailing slash, ahead of what lies below it.
  const std::string all =
      "caf\xC3\xA9.txt\ndocs/\ndocs/guide.txt\ndocs/images/\n"
      "docs/images/logo.bin\nm\xC3\xBAsica/\nm\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt\n"
      "readme.txt\n";
  // Naming a directory selects it and everything below it, with or without the final slash. A star
  // also crosses slashes, so *.txt reaches docs/guide.txt, while a pattern that needs text after
  // the slash, as in the música case, leaves out the directory itself. Output keeps the archive's
  // order whatever the order of the patterns. A pattern without a match gives exit code 1 but does
  // not hold back the others; an archive that can't be read gives 2. In the long form directories
  // show dashes and add nothing to the sums: 11 + 4 = 15.
  runcases({
      {{"list", "a.pck"}, 0, all, ""},
      {{"list", "--", "a.pck"}, 0, all, ""},
      {{"list", "a.pck", "docs"},
       0,
       "docs/\ndocs/guide.txt\ndocs/images/\ndocs/images/logo.bin\n",
       ""},
      {{"list", "a.pck", "docs/images/"}, 0, "docs/images/\ndocs/images/logo.bin\n", ""},
      {{"list", "a.pck", "*.txt"},
       0,
       "caf\xC3\xA9.txt\ndocs/guide.txt\nm\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt\nreadme.txt\n",
       ""},
      {{"list", "a.pck", "?eadme.txt", "[cd]*/*.bin"}, 0, "docs/images/logo.bin\nreadme.txt\n", ""},
      {{"list", "a.pck", "m\xC3\xBAsic?/*"}, 0, "m\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt\n", ""},
      {{"list", "a.pck", "nothing", "docs/*.txt"},
       1,
       "docs/guide.txt\n",
       "pck: nothing: matches no entry\n"},
      // Below a directory selected by the first pattern, the second still counts as matched.
      {{"list", "a.pck", "docs", "*.bin"},
       0,
       "docs/\ndocs/guide.txt\ndocs/images/\ndocs/images/logo.bin\n",
       ""},
      {{"list", "-l", "a.pck", "docs/images", "caf*"},
       0,
       "          11           11  stored       windows-1252  caf\xC3\xA9.txt\n"
       "           -            -  -            -             docs/images/\n"
       "           4            4  stored       utf-8         docs/images/logo.bin\n"
       "2 files, 1 directories, 15 bytes (15 stored)\n",
       ""},
      {{"list", "missing.pck"}, 2, "", "pck: missing.pck: no such file\n"},
      {{"list", "junk.pck"}, 2, "", "pck: junk.pck: not a PCK archive\n"},
      {{"list", "."}, 2, "", "pck: .: is a directory\n"},
  });
}

TEST(pcklist, jsonisonedocumentwitheveryfield) {
  tscratch scratch;
  // The entries have table indexes 0 to 3 in the order given here, which differs from the sorted
  // order of the output: ../up is third here, hence its index 2, yet comes first in the document.
  writefile(scratch / "a.pck", writepck({{"d/x.bin", std::string(100, 'x'), 1},
                                         {"odd", "?", 7},
                                         {"../up", "refused"},
                                         {"tab\there\"", "t"}}));
  tcommandresult result = pck(scratch, {"list", "--json", "a.pck"});
  // A refused entry is only a warning to list, so the exit code stays 0 and the message goes to
  // standard error, where it can't spoil the JSON.
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.err, "pck: ../up: unsafe path, not extracted\n");
  // parse throws on text after the document, so this also proves that standard output holds
  // nothing else.
  nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["archive"], "a.pck");
  EXPECT_EQ(document["layout"]["entrybytes"], 20);
  // Counts the table's own entries, so the directory "d", derived from d/x.bin, is missing here
  // but present in the five below.
  EXPECT_EQ(document["layout"]["tableentries"], 4);
  const nlohmann::json& entries = document["entries"];
  // An ASSERT, because the indexing below goes through a const reference, where an index past the
  // end is undefined behaviour; the test has to stop here instead.
  ASSERT_EQ(entries.size(), 5u); // the four entries in byte order, "d" before its member
  EXPECT_EQ(entries[0]["path"], "../up");
  EXPECT_EQ(entries[0]["refused"], "unsafe path");
  EXPECT_EQ(entries[0]["index"], 2);
  // The whole object is compared, so a field that is added, dropped or renamed fails here. Fields
  // without meaning for a directory are null, not absent.
  EXPECT_EQ(entries[1], nlohmann::json::parse(R"({"path": "d", "type": "directory", "index": null,
      "size": null, "stored": null, "method": null, "encoding": null, "offset": null,
      "refused": null})"));
  EXPECT_EQ(entries[2]["path"], "d/x.bin");
  EXPECT_EQ(entries[2]["size"], 100);
  EXPECT_EQ(entries[2]["method"], "deflate");
  EXPECT_EQ(entries[2]["refused"], nullptr);
  // A hundred equal bytes deflate to fewer than a hundred, which shows that stored and size are
  // not mixed up.
  EXPECT_LT(entries[2]["stored"], 100);
  EXPECT_EQ(entries[3]["path"], "odd");
  // An unsupported method is not a refusal when listing: the entry keeps its place and counts as a
  // file.
  EXPECT_EQ(entries[3]["method"], "unsupported");
  // The tab and the quote must come back unchanged after parsing, so the writer has to escape them
  // as JSON demands.
  EXPECT_EQ(entries[4]["path"], "tab\there\"");
  EXPECT_EQ(entries[4]["encoding"], "utf-8");
  EXPECT_EQ(document["refused"], nlohmann::json::parse(R"([{"path": "../up", "index": 2,
      "reason": "unsafe path"}])"));
  // d/x.bin, odd and the tab name are counted; the refused ../up is not.
  EXPECT_EQ(document["totals"]["files"], 3);
  EXPECT_EQ(document["totals"]["directories"], 1);
}

TEST(pcklist, controlcharactersareescapedinthehumanform) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"bell\a\x1B[2Jend\x7F\xC2\x9B", "x"}}));
  tcommandresult result = pck(scratch, {"list", "a.pck"});
  EXPECT_EQ(result.out, "bell\\a\\x1b[2Jend\\x7f\\u009b\n");
}

TEST(pcktest, everyfailingentryisreportedandthetestgoeson) {
  tscratch scratch;
  std::string text = testbytes(5000, 3, true);
  std::string damaged = rawdeflate(text);
  // Deflate reads bits from the lowest up: in FF the first bit marks the final block and the next
  // two, 11, give type 3, which is reserved. Decoding therefore fails at once, before any output.
  damaged[0] = static_cast<char>(0xFF); // a block type that does not exist
  // The entry b states a size of 5000 over the damaged stream, d has an unsupported method, and c
  // claims 100 bytes but holds the five of "short". The good entry e sorts after all of them, so
  // it is reached only if testing goes on past a failure.
  writefile(scratch / "bad.pck", writepck({{"a", "fine", 1},
                                           {"b", "", 1, 5000, {}, {}, {}, damaged},
                                           {"d", "?", 5},
                                           {"e", text, 1},
                                           {"c", "short", 0, 100}}));
  writefile(scratch / "good.pck", samplearchive());
  writefile(scratch / "junk.pck", "no archive");
  // Failing entries are results and go to standard output with exit code 1; a file that is no
  // archive is an error on standard error with exit code 2. Quiet mode drops the summaries but
  // keeps the failures.
  struct {
    std::vector<std::string> args;
    int exitcode;
    std::string out;
    std::string err;
  } cases[] = {
      {{"test", "good.pck"}, 0, "good.pck: 5 entries, all OK\n", ""},
      {{"test", "bad.pck"},
       1,
       "bad.pck: b: invalid block type\nbad.pck: c: truncated\nbad.pck: d: unsupported\n"
       "bad.pck: 5 entries, 3 failed\n",
       ""},
      {{"test", "-q", "good.pck", "bad.pck"},
       1,
       "bad.pck: b: invalid block type\nbad.pck: c: truncated\nbad.pck: d: unsupported\n",
       ""},
      {{"test", "--quiet", "good.pck", "junk.pck"}, 2, "", "pck: junk.pck: not a PCK archive\n"},
  };
  for (const auto& c : cases) {
    tcommandresult result = pck(scratch, c.args);
    EXPECT_EQ(result.exitcode, c.exitcode) << c.args.back();
    EXPECT_EQ(result.out, c.out) << c.args.back();
    EXPECT_EQ(result.err, c.err) << c.args.back();
  }
}

TEST(pckextract, selectedentriesbelowthedirectory) {
  // The target directory is created with its parents, and a selected file brings the directories
  // it needs. With -v only files are named, in archive order: docs/guide.txt comes first although
  // the second pattern selected it.
  struct {
    std::vector<std::string> args;
    std::vector<std::string> tree; // below out/
    std::string out;
  } cases[] = {
      {{"extract", "-q", "-C", "out", "a.pck"},
       {"caf\xC3\xA9.txt", "docs/", "docs/guide.txt", "docs/images/", "docs/images/logo.bin",
        "m\xC3\xBAsica/", "m\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt", "readme.txt"},
       ""},
      {{"extract", "-q", "--directory", "out/deeper/still", "a.pck", "readme.txt"},
       {"deeper/", "deeper/still/", "deeper/still/readme.txt"},
       ""},
      {{"extract", "-qv", "-C", "out", "a.pck", "docs/images", "*/guide*"},
       {"docs/", "docs/guide.txt", "docs/images/", "docs/images/logo.bin"},
       "docs/guide.txt\ndocs/images/logo.bin\n"},
      {{"extract", "-q", "-C", "out", "a.pck", "*.bin"},
       {"docs/", "docs/images/", "docs/images/logo.bin"},
       ""},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, since out would otherwise still hold the previous case's
    // files and listtree would report them too.
    tscratch scratch;
    writefile(scratch / "a.pck", samplearchive());
    tcommandresult result = pck(scratch, c.args);
    EXPECT_EQ(result.exitcode, 0) << c.args.back();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(listtree(scratch / "out"), c.tree) << c.args.back();
    EXPECT_TRUE(scratch.outsideuntouched());
  }
  // The loop compares only names, so one more run checks contents. Both files read back are
  // deflated entries, and one of them has a name outside ASCII.
  tscratch scratch;
  writefile(scratch / "a.pck", samplearchive());
  pck(scratch, {"extract", "-q", "-C", "out", "a.pck"});
  EXPECT_EQ(readfile(scratch / "out/docs/guide.txt"), std::string(3000, 'g'));
  EXPECT_EQ(readfile(scratch / "out/m\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt"), "utf-8 name");
}

TEST(pckextract, keepexistingneveroverwrites) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"old", "new"}, {"fresh", "fresh"}, {"link", "new"}}));
  writefile(scratch / "old", "old");
  writefile(scratch / "elsewhere", "target");
  // The target is relative to the link's own directory, so the link leads to the file "elsewhere"
  // written above.
  fs::create_symlink("elsewhere", scratch / "link");
  // Without -C the files go into the working directory, where old and link are already in the way.
  tcommandresult result = pck(scratch, {"extract", "--keep-existing", "a.pck"});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.err, "pck: a.pck: 1 files extracted, 2 kept\n");
  EXPECT_EQ(readfile(scratch / "old"), "old");
  // The link itself counts as an existing file and is kept, the second of the "2 kept". Writing
  // through it would have changed this target to "new".
  EXPECT_EQ(readfile(scratch / "elsewhere"), "target");
  EXPECT_EQ(readfile(scratch / "fresh"), "fresh");
  // Without it, files are replaced.
  result = pck(scratch, {"extract", "-q", "a.pck", "old"});
  // Only old was selected, so this run replaces one file and does not touch the link.
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(readfile(scratch / "old"), "new");
}

TEST(pckextract, failuresarecountedandtheexitcodetellsthem) {
  tscratch scratch;
  std::string damaged = rawdeflate(testbytes(5000, 3, true));
  damaged[0] = static_cast<char>(0xFF);
  // The entry e follows b and d in the table and sorts after every failing one, so finding it on
  // disk proves that extraction continued.
  writefile(scratch / "a.pck", writepck({{"a", "fine"},
                                         {"b", "", 1, 5000, {}, {}, {}, damaged},
                                         {"d", "?", 5},
                                         {"e", "after"},
                                         {"c", "short", 0, 100}}));
  writefile(scratch / "in-the-way", "a file");
  // All cases write into the same out, so later runs replace files left by earlier ones. Failures
  // count only among the selected entries: a and e alone give 0. A pattern without a match gives
  // 1, and a target that is a regular file or a missing archive gives 2.
  struct {
    std::vector<std::string> args;
    int exitcode;
    std::string err;
  } cases[] = {
      {{"extract", "-C", "out", "a.pck"},
       1,
       "pck: b: invalid block type\npck: c: truncated\npck: d: unsupported\n"
       "pck: a.pck: 2 files extracted to out, 3 failed\n"},
      {{"extract", "-q", "-C", "out", "a.pck"},
       1,
       "pck: b: invalid block type\npck: c: truncated\npck: d: unsupported\n"},
      {{"extract", "-q", "-C", "out", "a.pck", "a", "e"}, 0, ""},
      {{"extract", "-q", "-C", "out", "a.pck", "a", "zzz"}, 1, "pck: zzz: matches no entry\n"},
      {{"extract", "-C", "in-the-way", "a.pck"},
       2,
       "pck: in-the-way: not a directory; -C names the directory to extract into\n"},
      {{"extract", "-C", "out", "missing.pck"}, 2, "pck: missing.pck: no such file\n"},
  };
  for (const auto& c : cases) {
    tcommandresult result = pck(scratch, c.args);
    EXPECT_EQ(result.exitcode, c.exitcode) << c.args.back();
    // Without -v extract prints nothing on standard output; even the summary goes to standard
    // error, unlike that of test.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err) << c.args.back();
  }
  // Nothing of a damaged or short file stands under its name.
  EXPECT_FALSE(fileexists(scratch / "out/b"));
  EXPECT_FALSE(fileexists(scratch / "out/c"));
  EXPECT_EQ(readfile(scratch / "out/e"), "after");
  EXPECT_FALSE(fileexists(scratch / "out/d"));
}

TEST(pckcommandline, failingstandardoutputisreported) {
  tscratch scratch;
  writefile(scratch / "a.pck", samplearchive());
  // Every write to /dev/full fails with "no space left". The listing is short enough to sit in a
  // buffer, so the error may show only at the final flush, and it must still reach the exit code.
  tprocessresult result = runprocess(PCK_PATH, {"list", "a.pck"}, scratch.path(), "/dev/full");
  EXPECT_EQ(result.exitcode, 2);
}

// Tables that the directory tree would fold or merge: pck takes every entry by index, writes
// what can be written as it stands and refuses the rest with the reason.
TEST(pcktable, everyentryiswrittenorrefusedwithitsreason) {
  // The first case needs a file system that tells Docs from docs. In the second, "a" is listed
  // both as a file and as a directory; the directory wins, as a/b could not be written otherwise.
  // With a repeated name both entries are listed, but only the first is written.
  struct {
    std::string what;
    std::vector<pckentry> entries;
    std::string list;                         // pck list
    std::string refusals;                     // what list, test and extract report, in order
    std::map<std::string, std::string> files; // the tree extract writes
  } cases[] = {
      {"directories differing in case",
       {pckfile("Docs/a.txt", "A"), pckfile("docs/b.txt", "B")},
       "Docs/\nDocs/a.txt\ndocs/\ndocs/b.txt\n",
       "",
       {{"Docs/a.txt", "A"}, {"docs/b.txt", "B"}}},
      {"a file where a directory is needed",
       {pckfile("a", "file"), pckfile("a/b", "below")},
       "a\na/\na/b\n",
       "a: a file where other entries need a directory\n",
       {{"a/b", "below"}}},
      {"a repeated name",
       {pckfile("a.txt", "first"), pckfile("a.txt", "second"), pckfile("b.txt", "b")},
       "a.txt\na.txt\nb.txt\n",
       "a.txt: name repeated in the table (its first entry is extracted)\n",
       {{"a.txt", "first"}, {"b.txt", "b"}}},
      {"a negative size",
       {{"minus", "x", 0, -1}, pckfile("plus", "y")},
       "minus\nplus\n",
       "minus: negative size in the table\n",
       {{"plus", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tscratch scratch;
    writefile(scratch / "t.pck", writepck(c.entries));
    std::string refused;    // as list reports it
    std::string failed;     // as test reports it
    std::string extracterr; // as extract reports it
    // Takes one refusal per round, from at up to the newline at end, and goes on behind it. Each
    // refusal in the table must end in a newline: without one, find returns npos, end + 1 wraps to
    // 0 and the loop starts over without end.
    for (size_t at = 0, end; at < c.refusals.size(); at = end + 1) {
      end = c.refusals.find('\n', at);
      std::string line = c.refusals.substr(at, end - at);
      // The three commands word the same refusal differently: list adds ", not extracted", test
      // puts the archive's name in front, and extract uses the bare reason.
      refused += "pck: " + line + ", not extracted\n";
      failed += "t.pck: " + line + "\n";
      extracterr += "pck: " + line + "\n";
    }
    // Serves as the exit code and, further down, as the number of refusals in the JSON. That works
    // because no case has more than one; a case with two would need a real count there.
    int failing = c.refusals.empty() ? 0 : 1;

    tcommandresult list = pck(scratch, {"list", "t.pck"});
    // Listing succeeds even with refusals, whereas test and extract return failing for the same
    // archive.
    EXPECT_EQ(list.exitcode, 0);
    EXPECT_EQ(list.out, c.list);
    EXPECT_EQ(list.err, refused);

    nlohmann::json document = nlohmann::json::parse(pck(scratch, {"list", "--json", "t.pck"}).out);
    // Refused and repeated entries count here as well, since the number describes the table and
    // not what can be extracted.
    EXPECT_EQ(document["layout"]["tableentries"], c.entries.size());
    EXPECT_EQ(document["refused"].size(), static_cast<size_t>(failing));

    tcommandresult test = pck(scratch, {"test", "-q", "t.pck"});
    EXPECT_EQ(test.exitcode, failing);
    EXPECT_EQ(test.out, failed);

    tcommandresult extract = pck(scratch, {"extract", "-q", "-C", "out", "t.pck"});
    EXPECT_EQ(extract.exitcode, failing);
    EXPECT_EQ(extract.err, extracterr);
    std::vector<std::string> files;
    for (const std::string& path : listtree(scratch / "out")) {
      if (path.back() != '/') {
        files.push_back(path);
        // An unexpected file makes at() throw, which fails the test. Together with the count
        // below, which notices missing files, this proves that the two sets are equal.
        EXPECT_EQ(readfile(scratch / ("out/" + path)), c.files.at(path)) << path;
      }
    }
    EXPECT_EQ(files.size(), c.files.size());
  }
}

// Everyday options: cat, --exclude, --strip-components, archives on standard input and legacy
// name encodings, each case a command line run by the shell in a scratch directory.
TEST(pckeveryday, optionsworkasdocumented) {
  tscratch scratch;
  std::string binary;
  // Covers every byte value, including zero and the line ends, which text handling would change.
  // The counter is an int because a char could not reach 256.
  for (int i = 0; i < 256; ++i) {
    binary += static_cast<char>(i);
  }
  std::string damaged = rawdeflate(testbytes(50000, 3, true));
  damaged[0] = static_cast<char>(0xFF); // a block type that does not exist
  writefile(scratch / "a.pck", writepck({pckfile("bin/raw.dat", binary, 1),
                                         pckfile("docs/a.txt", "A\n"),
                                         pckfile("docs/deep/b.txt", "B\n"),
                                         {"docs/bad.txt", "", 1, 50000, {}, {}, {}, damaged}}));
  // "日本" in Shift_JIS, "中文" in GBK, "Мир" in CP1251.
  writefile(scratch / "sjis.pck", writepck({pckfile("\x93\xfa\x96\x7b.txt", "ja")}));
  writefile(scratch / "gbk.pck", writepck({pckfile("\xd6\xd0\xce\xc4.txt", "zh")}));
  // Read as Windows-1252, the bytes CC E8 F0 are Ì, è and ð, which is the UTF-8 expected below
  // when no encoding is named; read as CP1251 they are Мир.
  writefile(scratch / "cp1251.pck", writepck({pckfile("\xcc\xe8\xf0.txt", "ru")}));
  // The single quotes keep a path with spaces one word for the shell.
  const std::string p = std::string("'") + PCK_PATH + "'";
  // Standard error is not compared here, so cases about diagnostics redirect it. In "2>&1
  // >/dev/null" the order matters: errors take over the captured output first, and only then is
  // the normal output dropped. The count of 2 for grep shows that cat prints docs/a.txt once for
  // each argument selecting it.
  struct {
    // Stripping one component turns docs/deep/b.txt into deep/b.txt. Stripping two leaves only
    // b.txt, as the other paths have just two components; docs/bad.txt is then skipped too, so its
    // damage causes no failure and the command after && runs.
    std::string command;
    // For a pipeline this is the exit code of its last command, such as head or wc, and not that
    // of pck.
    int exitcode;
    // The literals in Japanese, Chinese and Russian need this source saved as UTF-8. A name
    // invalid in the chosen encoding is reported in its Windows-1252 reading: 93 FA 96 7B becomes
    // “ú–{, the last byte being a plain ASCII brace.
    std::string out;
  } cases[] = {
      {p + " cat a.pck bin/raw.dat | od -An -tx1 | tr -d ' \\n' | head -c 8", 0, "00010203"},
      {p + " cat a.pck 'docs/*.txt' docs/a.txt 2>/dev/null | grep -c A", 0, "2\n"},
      {p + " cat a.pck nothing 2>&1", 1, "pck: nothing: matches no entry\n"},
      {p + " cat a.pck docs/bad.txt 2>&1 >/dev/null", 1,
       "pck: a.pck: docs/bad.txt: invalid block type\n"},
      {p + " list --exclude docs a.pck", 0, "bin/\nbin/raw.dat\n"},
      {p + " list --exclude './docs/deep/' --exclude '*.dat' a.pck docs", 0,
       "docs/\ndocs/a.txt\ndocs/bad.txt\n"},
      {p + " extract -q -O a.pck docs/deep", 0, "B\n"},
      {p + " extract -q --strip-components 1 -C s1 --exclude bad.txt a.pck && cd s1 && "
           "find . | sort",
       0, ".\n./a.txt\n./deep\n./deep/b.txt\n./raw.dat\n"},
      {p + " extract -q --strip-components 2 -C s2 a.pck && cd s2 && find . | sort", 0,
       ".\n./b.txt\n"},
      {p + " extract -q --strip-components 3 -C s3 a.pck; ls s3 | wc -l", 0, "0\n"},
      {"cat a.pck | " + p + " list --exclude docs -", 0, "bin/\nbin/raw.dat\n"},
      {p + " cat - docs/a.txt < a.pck", 0, "A\n"},
      {p + " list --name-encoding SHIFT_JIS sjis.pck", 0, "日本.txt\n"},
      {p + " list --name-encoding GBK gbk.pck", 0, "中文.txt\n"},
      {p + " list -l --name-encoding CP1251 cp1251.pck | head -1 | tr -s ' '", 0,
       " 2 2 stored cp1251 Мир.txt\n"},
      {p + " list cp1251.pck", 0, "\xc3\x8c\xc3\xa8\xc3\xb0.txt\n"}, // Windows-1252 by default
      {p + " test -q --name-encoding UTF-8 sjis.pck", 1,
       "sjis.pck: \xe2\x80\x9c\xc3\xba\xe2\x80\x93{.txt: name is not valid UTF-8\n"},
      {p + " list --name-encoding NO-SUCH-ENCODING sjis.pck 2>&1", 2,
       "pck: sjis.pck: unknown name encoding NO-SUCH-ENCODING\n"},
  };
  for (const auto& c : cases) {
    tcommandresult result = runcommand("/bin/sh", {"-c", c.command}, scratch.path());
    EXPECT_EQ(result.exitcode, c.exitcode) << c.command;
    EXPECT_EQ(result.out, c.out) << c.command;
  }
}
