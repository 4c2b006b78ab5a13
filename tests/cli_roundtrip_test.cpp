// Whole archives through the real program: a real directory tree packed, extracted and
// compared, and the messages of damaged and unsupported entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// A few hundred regular files spread over the whole tree below root, as paths relative to it.
std::vector<std::string> sampletree(const std::string& root, size_t wanted) {
  std::vector<std::string> all;
  std::error_code error;
  // With the error_code forms, a missing root or an unreadable directory ends the walk without an
  // exception, and the paths found so far are kept.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_regular_file follows links, so links need a test of their own.
    if (it->is_regular_file() && !it->is_symlink() && it->file_size() <= 200000) {
      all.push_back(fs::relative(it->path(), root).string());
    }
  }
  // Directory order is unspecified; sorting makes the same tree give the same sample.
  std::sort(all.begin(), all.end());
  std::vector<std::string> picked;
  // For 1000 files and 300 wanted the stride is 3, picking indexes 0, 3 and so on up to 897. For
  // 200 files the division gives 0; without the raise to 1 the loop would pick the first path over
  // and over.
  size_t stride = std::max<size_t>(1, all.size() / wanted);
  for (size_t i = 0; i < all.size() && picked.size() < wanted; i += stride) {
    picked.push_back(all[i]);
  }
  return picked;
}

// The program extracts into its current directory, so it runs in out; the archive lies one level
// up and stays out of the listing of out.
tprocessresult extract(const tscratch& scratch, const std::string& archive) {
  writefile(scratch / "archive.pck", archive);
  fs::create_directory(scratch / "out");
  return runprocess(PCKEXTRACT_PATH, {scratch / "archive.pck"}, scratch / "out");
}

struct troundtripcase {
  const char* name;
  bool shortlayout;
  int32_t method; // 0 stored, 1 deflated, -1 alternating
};

// GoogleTest finds this through the namespace of its argument, so it must stay in the namespace of
// the struct.
void PrintTo(const troundtripcase& c, std::ostream* out) {
  *out << c.name;
}

class cliroundtrip : public ::testing::TestWithParam<troundtripcase> {};

TEST_P(cliroundtrip, extractsrealtreebyteforbyte) {
  const std::string source = "/usr/include";
  const std::vector<std::string> paths = sampletree(source, 300);
  if (paths.size() < 50) {
    GTEST_SKIP() << "too few files below " << source;
  }
  std::vector<pckentry> table;
  std::set<std::string> expectedtree;
  for (size_t i = 0; i < paths.size(); ++i) {
    int32_t method = GetParam().method < 0 ? static_cast<int32_t>(i % 2) : GetParam().method;
    table.push_back(pckfile(paths[i], readfile(source + "/" + paths[i]), method));
    expectedtree.insert(paths[i]);
    // For "a/b/c.h" this adds "a/b/" and "a/", the form in which listtree names directories; the
    // set drops the repeats from files that share one.
    for (fs::path parent = fs::path(paths[i]).parent_path(); !parent.empty();
         parent = parent.parent_path()) {
      expectedtree.insert(parent.string() + "/");
    }
  }

  tscratch scratch;
  tprocessresult result = extract(scratch, writepck(table, GetParam().shortlayout));
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output.find("FAILED"), std::string::npos);
  // A run with failures would end in "done, N errors" and not match here.
  EXPECT_TRUE(result.output.ends_with("\r\ndone\r\n")) << result.output.substr(0, 2000);

  const std::vector<std::string> tree = listtree(scratch / "out");
  // The set iterates in byte order, so the listing has to come sorted the same way.
  EXPECT_EQ(tree, std::vector<std::string>(expectedtree.begin(), expectedtree.end()));
  for (const pckentry& entry : table) {
    EXPECT_TRUE(readfile(scratch / ("out/" + entry.name)) == entry.data) << entry.name;
  }
  EXPECT_TRUE(scratch.outsideuntouched());
}

INSTANTIATE_TEST_SUITE_P(, cliroundtrip,
                         ::testing::Values(troundtripcase{"longstored", false, 0},
                                           troundtripcase{"longdeflated", false, 1},
                                           troundtripcase{"longmixed", false, -1},
                                           troundtripcase{"shortstored", true, 0}),
                         [](const auto& param) { return param.param.name; });

TEST(cliroundtripfailures, damageddeflatedataendstherun) {
  pckentry bad = pckfile("bad.bin", std::string(100, 'x'), 1);
  // Deflate reads from the low bits: 0xff gives a final block of type 3, which the format
  // reserves.
  bad.stored = std::string("\xff\xff\xff\xff", 4); // a block of the reserved type
  tscratch scratch;
  tprocessresult result = extract(scratch, writepck({bad, pckfile("after.txt", "never reached")}));
  EXPECT_EQ(result.exitcode, 1);
  // The address in the text is the program's own; only its form is fixed.
  const std::string head = "bad.bin"
                           "invalid block type\r\n"
                           "Exception Exception in module pckextract at ";
  const std::string tail = ".\ndata error.\r\n";
  // Stops the test on a wrong length, since substr below throws when the output is shorter than
  // head. The 8 is the width of the address.
  ASSERT_EQ(result.output.size(), head.size() + 8 + tail.size()) << result.output;
  EXPECT_EQ(result.output.substr(0, head.size()), head);
  // The first character that is no upper-case hex digit must be the full stop that opens tail.
  EXPECT_EQ(result.output.find_first_not_of("0123456789ABCDEF", head.size()), head.size() + 8);
  EXPECT_EQ(result.output.substr(head.size() + 8), tail);
  EXPECT_FALSE(fileexists(scratch / "out/after.txt"));
}

TEST(cliroundtripfailures, unsupportedandtruncatedentriesarecounted) {
  pckentry shortdata = pckfile("short.bin", testbytes(1000, 1, true), 1);
  // Only the size in the table changes; data keeps its 1000 bytes, which are what the extracted
  // file must hold at the end.
  shortdata.size = 5000; // the deflated data end long before that
  pckentry nostored = pckfile("nostored.bin", "", 1);
  nostored.size = 500;
  nostored.stored = "";
  tscratch scratch;
  // The entry of method 5 must not come first, because the method of the first entry helps decide
  // which table layout is read.
  tprocessresult result = extract(
      scratch,
      writepck({pckfile("a.txt", "hello"), pckfile("u.bin", "abc", 5), shortdata, nostored}));
  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "a.txt\r\n"
                           "u.bin    FAILED: unsupported\r\n"
                           "short.bin    FAILED: truncated\r\n"
                           "nostored.bin    FAILED: truncated\r\n"
                           "\r\n"
                           "done, 3 errors\r\n");
  EXPECT_EQ(readfile(scratch / "out/a.txt"), "hello");
  // An unsupported entry leaves no file, while a truncated one keeps whatever was decoded before
  // the data ran out.
  EXPECT_FALSE(fileexists(scratch / "out/u.bin"));
  EXPECT_EQ(readfile(scratch / "out/short.bin"), shortdata.data);
  EXPECT_EQ(readfile(scratch / "out/nostored.bin"), "");
}

} // namespace
