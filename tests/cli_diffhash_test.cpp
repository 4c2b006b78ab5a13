// pck diff and pck hash as real processes: every kind of difference between archives and trees,
// refused and damaged entries, and checksum lists that the coreutils tools check and write.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <tuple>

#include "tests/support/command.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

tcommandresult pck(const tscratch& scratch, const std::vector<std::string>& args) {
  return runcommand(PCK_PATH, args, scratch.path());
}

// The files of entries written below root, as extraction would write them.
void writetree(const std::string& root, const std::vector<pckentry>& entries) {
  for (const pckentry& entry : entries) {
    fs::path path = fs::path(root) / entry.name;
    fs::create_directories(path.parent_path());
    writefile(path.string(), entry.data);
  }
  fs::create_directories(root);
}

struct tdiffcase {
  const char* what;
  std::vector<pckentry> a, b;
  std::string out;
  int exitcode;
};

// Each case compared three ways: archive with archive, archive with tree, tree with tree. The
// lines are the same whatever each side is.
TEST(pckdiff, everykindofdifference) {
  const std::string text = testbytes(300000, 1, true);
  std::string changedlate = text;
  changedlate[299990] ^= 1;
  const std::vector<tdiffcase> cases = {
      {"the same", {{"a", "1"}, {"d/b", text, 1}}, {{"a", "1"}, {"d/b", text, 1}}, "", 0},
      {"one stored, one deflated", {{"a", text}}, {{"a", text, 1}}, "", 0},
      {"only in b", {{"a", "1"}}, {{"a", "1"}, {"n/x", "2"}}, "+ n/\n+ n/x\n", 1},
      {"only in a", {{"a", "1"}, {"z", "2"}}, {{"a", "1"}}, "- z\n", 1},
      {"same size, a late byte", {{"a", text, 1}}, {{"a", changedlate, 1}}, "M a\n", 1},
      {"longer", {{"a", "abc"}}, {{"a", "abcd", 1}}, "M a\n", 1},
      {"file and directory",
       {{"a", "1"}, {"b", "2"}},
       {{"a/x", "1"}, {"b", "2"}},
       "T a\n+ a/x\n",
       1},
      // Byte order of the paths: "a.txt" before "a/", as extraction goes.
      {"order",
       {{"a.txt", "1"}, {"a/b", "1"}, {"c", "1"}},
       {{"c", "2"}},
       "- a.txt\n- a/\n- a/b\nM c\n",
       1},
      // A file beside a directory of its name sorts as the directory: after "a!".
      {"file and directory in order",
       {{"a", "1"}, {"a!", "1"}},
       {{"a/x", "1"}, {"a!", "2"}},
       "M a!\nT a\n+ a/x\n",
       1},
  };
  for (const tdiffcase& c : cases) {
    tscratch scratch;
    writefile(scratch / "a.pck", writepck(c.a));
    writefile(scratch / "b.pck", writepck(c.b));
    writetree(scratch / "ta", c.a);
    writetree(scratch / "tb", c.b);
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"a.pck", "b.pck"}, {"a.pck", "tb"}, {"ta", "b.pck"}, {"ta", "tb"}}) {
      tcommandresult result = pck(scratch, {"diff", a, b});
      EXPECT_EQ(result.out, c.out) << c.what << ": " << a << " " << b;
      EXPECT_EQ(result.err, "") << c.what << ": " << a << " " << b;
      EXPECT_EQ(result.exitcode, c.exitcode) << c.what << ": " << a << " " << b;
      tcommandresult quiet = pck(scratch, {"diff", "-q", a, b});
      EXPECT_EQ(quiet.out + quiet.err, "");
      EXPECT_EQ(quiet.exitcode, c.exitcode);
    }
  }
}

TEST(pckdiff, refusedrepeatedanddamaged) {
  tscratch scratch;
  pckentry damaged = pckfile("bad", std::string(5000, 'x'), 1);
  damaged.stored = std::string(40, '\xff');
  writefile(scratch / "a.pck", writepck({{"../up", "1"}, {"f", "1"}, {"f", "2"}, damaged}));
  writefile(scratch / "b.pck", writepck({{"f", "1"}, pckfile("bad", std::string(5000, 'y'), 1)}));
  writefile(scratch / "c.pck", writepck({{"f", "1"}, damaged}));
  // The first of a repeated name is the one compared; the damaged entry is no difference.
  tcommandresult result = pck(scratch, {"diff", "a.pck", "b.pck"});
  EXPECT_EQ(result.out, "! ../up: unsafe path (a.pck)\n"
                        "! f: name repeated in the table (its first entry is extracted) (a.pck)\n");
  EXPECT_TRUE(result.err.starts_with("pck: a.pck: bad: ")) << result.err;
  EXPECT_EQ(result.exitcode, 2);
  // Equal stored bytes are equal without inflating them.
  tcommandresult stored = pck(scratch, {"diff", "c.pck", "a.pck", "bad"});
  EXPECT_EQ(stored.out + stored.err, "");
  EXPECT_EQ(stored.exitcode, 0);
}

// Stored bytes that the table places past the end of a file cut short: the file is read, not
// mapped, and the entry is trouble on that side, whichever side it stands on.
TEST(pckdiff, anarchivecutshort) {
  tscratch scratch;
  const std::string whole = writepck({{"a", "1"}, {"z", testbytes(100000, 9)}});
  writefile(scratch / "a.pck", whole);
  writefile(scratch / "cut.pck", whole.substr(0, whole.size() - 1000));
  for (const auto& [a, b, side] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"a.pck", "cut.pck", "cut.pck"}, {"cut.pck", "a.pck", "cut.pck"}}) {
    tcommandresult result = pck(scratch, {"diff", a, b});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pck: " + side + ": z: truncated\n");
    EXPECT_EQ(result.exitcode, 2);
  }
}

// What a tree holds that extraction would not write: a file that is not a regular one and a link
// back up the tree are refused on their side, with the sizes the tree gave, and not hashed.
TEST(pckdiff, atreesrefusals) {
  tscratch scratch;
  writetree(scratch / "ta", {{"f", "1"}, {"d/g", "22"}});
  ASSERT_EQ(::mkfifo((scratch / "ta/fifo").c_str(), 0644), 0);
  fs::create_directory_symlink("..", scratch / "ta/d/up");
  writetree(scratch / "tb", {{"f", "1"}, {"fifo", "333"}});
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string, int>> cases = {
      {{"diff", "ta", "tb"},
       "- d/\n- d/g\n! d/up/: a link to a directory above it (ta)\n"
       "! fifo: not a regular file (ta)\n+ fifo\n",
       "",
       1},
      {{"diff", "--stat", "tb", "ta"},
       "added: 2 paths, 2 bytes\nremoved: 1 paths, 3 bytes\nmodified: 0 paths, 0 bytes -> 0 "
       "bytes\ntype: 0 paths, 0 bytes -> 0 bytes\nrefused: 2 paths\n",
       "",
       1},
      {{"hash", "ta"},
       "785f3ec7eb32f30b90cd0fcf3657d388b5ff4297f2f9716ff66e9b69c05ddd09  d/g\n"
       "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b  f\n",
       "pck: ta: d/up: a link to a directory above it, not hashed\n"
       "pck: ta: fifo: not a regular file, not hashed\n",
       1},
  };
  for (const auto& [args, out, err, exitcode] : cases) {
    tcommandresult result = pck(scratch, args);
    EXPECT_EQ(result.out, out) << args[0] << " " << args[1];
    EXPECT_EQ(result.err, err) << args[0] << " " << args[1];
    EXPECT_EQ(result.exitcode, exitcode) << args[0] << " " << args[1];
  }
  tcommandresult json = pck(scratch, {"diff", "--json", "tb", "ta", "fifo"});
  EXPECT_NE(json.out.find(R"({"path":"fifo","kind":"refused","a":null,"b":{"type":"file",)"
                          R"("size":0,"stored":0,"method":"file"},"reason":"not a regular )"
                          R"(file","side":"b"})"),
            std::string::npos)
      << json.out;
}

TEST(pckdiff, statjsonandpatterns) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck({{"k/a", "12"}, {"k/m", "123"}, {"x", "1"}}));
  writefile(scratch / "b.pck", writepck({{"k/m", "1234", 1}, {"k/n", "12345"}, {"x", "2"}}));
  tcommandresult stat = pck(scratch, {"diff", "--stat", "a.pck", "b.pck", "k"});
  EXPECT_EQ(stat.out, "added: 1 paths, 5 bytes\nremoved: 1 paths, 2 bytes\n"
                      "modified: 1 paths, 3 bytes -> 4 bytes\ntype: 0 paths, 0 bytes -> 0 "
                      "bytes\nrefused: 0 paths\n");
  EXPECT_EQ(stat.exitcode, 1);
  tcommandresult json = pck(scratch, {"diff", "--json", "--exclude", "k/a", "a.pck", "b.pck"});
  EXPECT_NE(json.out.find(R"({"path":"k/m","kind":"modified","a":{"type":"file","size":3,)"
                          R"("stored":3,"method":"stored"},"b":{"type":"file","size":4,)"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find("k/a"), std::string::npos);
  tcommandresult none = pck(scratch, {"diff", "a.pck", "b.pck", "nothing"});
  EXPECT_EQ(none.err, "pck: nothing: matches no entry\n");
  EXPECT_EQ(none.exitcode, 2);
}

// The names that need escaping in a checksum list, and plain ones.
std::vector<pckentry> hashedentries() {
  return {{"plain.txt", "plain"},
          {"deep/big.bin", testbytes(500000, 7), 1},
          {"new\nline", "newline"},
          {"back\\slash", "backslash"},
          {"empty", ""}};
}

// pck hash lists that the coreutils tools check in the extracted tree, for each digest they
// share, and the same lines for the tree itself.
TEST(pckhash, coreutilschecktheextractedtree) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck(hashedentries()));
  ASSERT_EQ(pck(scratch, {"extract", "-q", "-C", "out", "a.pck"}).exitcode, 0);
  for (const auto& [algorithm, tool] :
       std::vector<std::pair<std::string, std::string>>{{"sha256", "sha256sum"},
                                                        {"md5", "md5sum"},
                                                        {"blake2b", "b2sum"},
                                                        {"sha1", "sha1sum"},
                                                        {"sha512", "sha512sum"}}) {
    tcommandresult sums = pck(scratch, {"hash", "-a", algorithm, "a.pck"});
    ASSERT_EQ(sums.exitcode, 0) << sums.err;
    writefile(scratch / "SUMS", sums.out);
    tcommandresult check = runcommand("/usr/bin/" + tool, {"-c", "../SUMS"}, scratch / "out");
    EXPECT_EQ(check.exitcode, 0) << tool << "\n" << sums.out << check.out << check.err;
    EXPECT_EQ(pck(scratch, {"hash", "-a", algorithm, "out"}).out, sums.out) << algorithm;
  }
  EXPECT_EQ(pck(scratch, {"hash", "a.pck", "plain.txt"}).out,
            runcommand("/usr/bin/sha256sum", {"plain.txt"}, scratch / "out").out);
  tcommandresult crc = pck(scratch, {"hash", "-a", "crc32", "a.pck", "plain.txt"});
  EXPECT_EQ(crc.out, "192062cf  plain.txt\n"); // zlib's crc32 of "plain"
}

// pck hash --check gives the lines, warnings and exit code of sha256sum -c on the extracted
// tree, for lists that are tampered with, name missing files or hold lines it cannot read.
TEST(pckhash, checkasthecoreutilsdo) {
  tscratch scratch;
  writefile(scratch / "a.pck", writepck(hashedentries()));
  ASSERT_EQ(pck(scratch, {"extract", "-q", "-C", "out", "a.pck"}).exitcode, 0);
  const std::string good = pck(scratch, {"hash", "a.pck"}).out;
  std::string tampered = good;
  tampered[good.find("  deep/big.bin") - 1] ^= 1;
  const std::string plain = good.substr(good.find("  plain.txt") - 64, 64);
  const std::string missing = std::string(64, '0') + "  gone\n";
  struct tlist {
    const char* what;
    std::string text;
  };
  for (const tlist& list : std::vector<tlist>{
           {"good", good},
           {"tampered", tampered},
           {"missing file", good + missing},
           {"unreadable lines", "junk\n" + good + "also junk\n"},
           {"tagged and binary", "SHA256 (plain.txt) = " + plain + "\n" + plain + " *plain.txt\n"},
           {"nothing readable", "junk\n"},
       }) {
    writefile(scratch / "SUMS", list.text);
    tcommandresult ours = pck(scratch, {"hash", "--check", "SUMS", "a.pck"});
    tcommandresult theirs = runcommand("/usr/bin/sha256sum", {"-c", "../SUMS"}, scratch / "out");
    EXPECT_EQ(ours.out, theirs.out) << list.what;
    EXPECT_EQ(ours.exitcode, theirs.exitcode) << list.what;
    // The same warnings, but for the words of a missing file and the list's name.
    auto warnings = [](const std::string& err) {
      std::string kept;
      for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end - at);
        if (line.find("WARNING") != std::string::npos ||
            line.find("no properly") != std::string::npos) {
          kept += line.substr(line.find(':')) + "\n";
        }
        at = end + 1;
      }
      return kept;
    };
    std::string oursw = warnings(ours.err);
    std::string theirsw = warnings(theirs.err);
    if (std::string(list.what) == "nothing readable") {
      EXPECT_EQ(oursw, ": SUMS: no properly formatted checksum lines found\n");
      EXPECT_EQ(theirsw, ": ../SUMS: no properly formatted checksum lines found\n");
    } else {
      EXPECT_EQ(oursw, theirsw) << list.what;
    }
  }
}

} // namespace
