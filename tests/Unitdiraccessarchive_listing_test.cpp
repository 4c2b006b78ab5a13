// Directory listing over tables given by the tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

namespace {

// Counts the calls of findnext, to show that findfirst goes through it.
class tcountingarchive : public ttablearchive {
public:
  using ttablearchive::ttablearchive;
  int32_t findnext(tdiraccessentry& info) override {
    ++findnextcalls;
    return ttablearchive::findnext(info);
  }
  int findnextcalls = 0;
};

// A directory's members as the listing gives them, a directory's name followed by "/".
std::vector<std::string> members(tdiraccessarchive& archive, const std::string& path) {
  std::vector<std::string> names;
  tdiraccessentry info;
  for (int32_t result = archive.findfirst(ansitowide(path), info); result == 0;
       result = archive.findnext(info)) {
    names.push_back(widetoansi(info.name) + (info.isdir ? "/" : ""));
  }
  archive.findclose(info);
  return names;
}

using tnames = std::vector<std::string>;

TEST(listing, rootbyemptypathorslashinarchiveorder) {
  ttablearchive archive({{"/z"}, {"/b"}, {"/m"}});
  EXPECT_EQ(members(archive, ""), (tnames{"z", "b", "m"}));
  EXPECT_EQ(members(archive, "/"), (tnames{"z", "b", "m"}));
  ttablearchive empty;
  EXPECT_EQ(members(empty, ""), tnames{});
}

TEST(listing, subdirectorycomeswhereitscontentsbegin) {
  ttablearchive archive({{"/c"}, {"/a/b"}, {"/a.txt"}, {"/a-b"}}, true);
  const std::vector<std::pair<std::string, tnames>> cases = {
      {"", {"a-b", "a.txt", "a/", "c"}},
      {"/a", {"b"}},
      {"/A", {"b"}}, // found case-insensitively
      {"/a/b", {}},  // a file: nothing begins with its name and "/"
      {"/c", {}},
      {"/x", {}},
      {"/a/", {}}, // a trailing "/" names nothing
      {"a", {}},   // nor does a path without the leading "/"
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(members(archive, path), expected) << path;
  }
}

TEST(listing, findsdirectorywhatevercaseandgivesnamesasstored) {
  ttablearchive archive({{"/Data", true},
                         {"/Data/Read.ME", false, 7},
                         {"/Data/Sub", true},
                         {"/Data/Sub/x"},
                         {"/data2"}});
  EXPECT_EQ(members(archive, "/dATA"), (tnames{"Read.ME", "Sub/"}));
  EXPECT_EQ(members(archive, "/DATA/SUB"), (tnames{"x"}));
  EXPECT_EQ(members(archive, "/"), (tnames{"Data/", "data2"}));

  // Of two directories that differ in case only, the first in the table is listed.
  ttablearchive twins({{"/A", true}, {"/A/x"}, {"/a", true}, {"/a/y"}});
  EXPECT_EQ(members(twins, "/a"), (tnames{"x"}));

  tdiraccessentry info;
  ASSERT_EQ(archive.findfirst(u"/data", info), 0);
  EXPECT_EQ(info.size, 7);
  EXPECT_FALSE(info.isdir);
  archive.findclose(info);
}

TEST(listing, nothingtolistleavesnolistingbehindexceptforafile) {
  ttablearchive archive({{"/d", true}, {"/f"}});
  tdiraccessentry info;
  EXPECT_EQ(archive.findfirst(u"/missing", info), 1);
  EXPECT_EQ(info.liststate, nullptr);
  EXPECT_EQ(archive.findnext(info), 1);
  archive.findclose(info);

  // An empty directory and a file are found, and their listings end at once.
  for (const char16_t* path : {u"/d", u"/f"}) {
    EXPECT_EQ(archive.findfirst(path, info), 1);
    EXPECT_EQ(archive.findnext(info), 1);
    archive.findclose(info);
    EXPECT_EQ(info.liststate, nullptr);
  }
}

TEST(listing, findfirstgoesthroughfindnextandrestartsarecordstilllisting) {
  tcountingarchive archive({{"/a", true}, {"/a/b"}, {"/c"}});
  tdiraccessentry info;
  ASSERT_EQ(archive.findfirst(u"", info), 0);
  EXPECT_EQ(archive.findnextcalls, 1);
  EXPECT_EQ(info.name, u"a");
  ASSERT_EQ(archive.findfirst(u"/a", info), 0); // the root listing is let go
  EXPECT_EQ(info.name, u"b");
  EXPECT_EQ(archive.findnext(info), 1);
  EXPECT_EQ(archive.findnext(info), 1); // an ended listing stays ended
  archive.findclose(info);
  EXPECT_EQ(info.liststate, nullptr);
  archive.findclose(info);
}

TEST(listing, nestedlistingskeeptheirownplaces) {
  ttablearchive archive({{"/a", true}, {"/a/x"}, {"/a/y"}, {"/b", true}, {"/b/z"}, {"/c"}});
  tdiraccessentry root;
  tdiraccessentry sub;
  ASSERT_EQ(archive.findfirst(u"/", root), 0);
  ASSERT_EQ(archive.findfirst(u"/a", sub), 0);
  EXPECT_EQ(sub.name, u"x");
  ASSERT_EQ(archive.findnext(root), 0);
  EXPECT_EQ(root.name, u"b");
  ASSERT_EQ(archive.findnext(sub), 0);
  EXPECT_EQ(sub.name, u"y");
  EXPECT_EQ(archive.findnext(sub), 1);
  archive.findclose(sub);
  ASSERT_EQ(archive.findnext(root), 0);
  EXPECT_EQ(root.name, u"c");
  EXPECT_EQ(archive.findnext(root), 1);
  archive.findclose(root);
}

TEST(listing, anameof255bytesormoreisaprefixwithoutslash) {
  // The listing of such a directory takes every entry that begins with its first 255 bytes, and
  // the listing above it skips them all.
  const std::string longdir = "/" + std::string(254, 'd');
  ttablearchive archive({{longdir, true}, {longdir + "/x"}, {longdir + "z"}, {"/m"}});
  EXPECT_EQ(members(archive, "/"), (tnames{longdir.substr(1) + "/", "m"}));
  EXPECT_EQ(members(archive, longdir), (tnames{"x", longdir.substr(1) + "z"}));

  // One byte shorter, the name still gets its "/".
  const std::string shorter = "/" + std::string(253, 'd');
  ttablearchive below({{shorter, true}, {shorter + "/x"}, {shorter + "z"}});
  EXPECT_EQ(members(below, "/"), (tnames{shorter.substr(1) + "/", shorter.substr(1) + "z"}));
  EXPECT_EQ(members(below, shorter), (tnames{"x"}));
}

TEST(listing, the255bytecutkeepswholecharacters) {
  // The 255th byte is the first half of a two-byte character: the prefix ends before it, so it
  // is still the beginning of the members' names.
  const std::string dir = "/" + std::string(253, 'd') + "\xC3\xA9";
  ttablearchive archive({{dir, true}, {dir + "/x"}, {"/m"}});
  EXPECT_EQ(members(archive, "/"), (tnames{dir.substr(1) + "/", "m"}));
  EXPECT_EQ(members(archive, dir), (tnames{"x"}));
}

} // namespace
