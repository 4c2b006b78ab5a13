// pck's commands run as a real process: their output, their diagnostics and their exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/command.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

tcommandresult pck(const tscratch& scratch, const std::vector<std::string>& args) {
  return runcommand(PCK_PATH, args, scratch.path());
}

// A small archive of every kind of entry: deflated and stored files in nested directories, a
// name stored in UTF-8, one in Windows-1252, an entry of an unsupported method.
std::string samplearchive() {
  return writepck({{"readme.txt", "read me\n"},
                   {"docs/guide.txt", std::string(3000, 'g'), 1},
                   {"docs/images/logo.bin", "logo"},
                   {"caf\xE9.txt", "legacy name"},
                   {"m\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt", "utf-8 name", 1}});
}

struct tcase {
  std::vector<std::string> args;
  int exitcode;
  std::string out;
  std::string err;
};

// Runs each case in a scratch directory holding a.pck (samplearchive) and junk.pck (no archive).
void runcases(const std::vector<tcase>& cases) {
  tscratch scratch;
  writefile(scratch / "a.pck", samplearchive());
  writefile(scratch / "junk.pck", "no archive at all");
  for (const tcase& c : cases) {
    tcommandresult result = pck(scratch, c.args);
    std::string shown;
    for (const std::string& arg : c.args) {
      shown += arg + " ";
    }
    EXPECT_EQ(result.exitcode, c.exitcode) << shown;
    EXPECT_EQ(result.out, c.out) << shown;
    EXPECT_EQ(result.err, c.err) << shown;
  }
}

const std::string tryhelp = "Try 'pck --help' for more information.\n";

} // namespace

TEST(pckcommandline, usageerrorsandhelp) {
  tscratch scratch;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"bogus"}, {"list"}, {"list", "--bogus", "a.pck"}, {"extract", "-C"}, {"test"}}) {
    tcommandresult result = pck(scratch, args);
    EXPECT_EQ(result.exitcode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("pck: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(tryhelp)) << result.err;
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"list", "--help"}, {"test", "-h"}, {"extract", "--help"}}) {
    tcommandresult result = pck(scratch, args);
    EXPECT_EQ(result.exitcode, 0);
    EXPECT_NE(result.out.find("Examples:"), std::string::npos) << args.front();
    EXPECT_EQ(result.err, "");
  }
  tcommandresult help = pck(scratch, {"--help"});
  EXPECT_NE(help.out.find("  2  usage error"), std::string::npos);
  tcommandresult version = pck(scratch, {"--version"});
  EXPECT_EQ(version.exitcode, 0);
  EXPECT_TRUE(version.out.starts_with("pck ")) << version.out;
}

TEST(pcklist, entriesintheorderofextraction) {
  const std::string all =
      "caf\xC3\xA9.txt\ndocs/\ndocs/guide.txt\ndocs/images/\n"
      "docs/images/logo.bin\nm\xC3\xBAsica/\nm\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt\n"
      "readme.txt\n";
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
  writefile(scratch / "a.pck", writepck({{"d/x.bin", std::string(100, 'x'), 1},
                                         {"odd", "?", 7},
                                         {"../up", "refused"},
                                         {"tab\there\"", "t"}}));
  tcommandresult result = pck(scratch, {"list", "--json", "a.pck"});
  EXPECT_EQ(result.exitcode, 0);
  // "../up" makes a directory "..", refused and not walked; the name stored is reported.
  EXPECT_EQ(result.err, "pck: ../up: unsafe path, not extracted\n");
  nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["archive"], "a.pck");
  EXPECT_EQ(document["layout"]["entrybytes"], 20);
  EXPECT_EQ(document["layout"]["tableentries"], 6); // the four stored, directories "d" and ".."
  const nlohmann::json& entries = document["entries"];
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], nlohmann::json::parse(R"({"path": "d", "type": "directory", "size": null,
      "stored": null, "method": null, "encoding": null, "offset": null})"));
  EXPECT_EQ(entries[1]["path"], "d/x.bin");
  EXPECT_EQ(entries[1]["size"], 100);
  EXPECT_EQ(entries[1]["method"], "deflate");
  EXPECT_LT(entries[1]["stored"], 100);
  EXPECT_EQ(entries[2]["path"], "odd");
  EXPECT_EQ(entries[2]["method"], "unsupported");
  EXPECT_EQ(entries[3]["path"], "tab\there\"");
  EXPECT_EQ(entries[3]["encoding"], "utf-8");
  EXPECT_EQ(document["refused"], nlohmann::json::parse(R"([{"path": "../up",
      "reason": "unsafe path"}])"));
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
  damaged[0] = static_cast<char>(0xFF); // a block type that does not exist
  writefile(scratch / "bad.pck", writepck({{"a", "fine", 1},
                                           {"b", "", 1, 5000, {}, {}, {}, damaged},
                                           {"d", "?", 5},
                                           {"e", text, 1},
                                           {"c", "short", 0, 100}}));
  writefile(scratch / "good.pck", samplearchive());
  writefile(scratch / "junk.pck", "no archive");
  struct {
    std::vector<std::string> args;
    int exitcode;
    std::string out;
    std::string err;
  } cases[] = {
      {{"test", "good.pck"}, 0, "good.pck: 5 entries, all OK\n", ""},
      {{"test", "bad.pck"},
       1,
       "bad.pck: b: invalid block type\nbad.pck: d: unsupported\nbad.pck: c: truncated\n"
       "bad.pck: 5 entries, 3 failed\n",
       ""},
      {{"test", "-q", "good.pck", "bad.pck"},
       1,
       "bad.pck: b: invalid block type\nbad.pck: d: unsupported\nbad.pck: c: truncated\n",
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
    tscratch scratch;
    writefile(scratch / "a.pck", samplearchive());
    tcommandresult result = pck(scratch, c.args);
    EXPECT_EQ(result.exitcode, 0) << c.args.back();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(listtree(scratch / "out"), c.tree) << c.args.back();
    EXPECT_TRUE(scratch.outsideuntouched());
  }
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
  fs::create_symlink("elsewhere", scratch / "link");
  tcommandresult result = pck(scratch, {"extract", "--keep-existing", "a.pck"});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.err, "pck: a.pck: 1 files extracted, 2 kept\n");
  EXPECT_EQ(readfile(scratch / "old"), "old");
  EXPECT_EQ(readfile(scratch / "elsewhere"), "target");
  EXPECT_EQ(readfile(scratch / "fresh"), "fresh");
  // Without it, files are replaced.
  result = pck(scratch, {"extract", "-q", "a.pck", "old"});
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(readfile(scratch / "old"), "new");
}

TEST(pckextract, failuresarecountedandtheexitcodetellsthem) {
  tscratch scratch;
  std::string damaged = rawdeflate(testbytes(5000, 3, true));
  damaged[0] = static_cast<char>(0xFF);
  writefile(scratch / "a.pck", writepck({{"a", "fine"},
                                         {"b", "", 1, 5000, {}, {}, {}, damaged},
                                         {"d", "?", 5},
                                         {"e", "after"},
                                         {"c", "short", 0, 100}}));
  writefile(scratch / "in-the-way", "a file");
  struct {
    std::vector<std::string> args;
    int exitcode;
    std::string err;
  } cases[] = {
      {{"extract", "-C", "out", "a.pck"},
       1,
       "pck: b: invalid block type\npck: d: unsupported\npck: c: truncated\n"
       "pck: a.pck: 2 files extracted to out, 3 failed\n"},
      {{"extract", "-q", "-C", "out", "a.pck"},
       1,
       "pck: b: invalid block type\npck: d: unsupported\npck: c: truncated\n"},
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
  tprocessresult result = runprocess(PCK_PATH, {"list", "a.pck"}, scratch.path(), "/dev/full");
  EXPECT_EQ(result.exitcode, 2);
}
