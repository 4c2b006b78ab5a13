// The archive object: loading, lookup, stat, the stream it may own, and entry name decoding.
#include <gtest/gtest.h>

#include "diraccess/Unitdiraccessarchive.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

using namespace std::string_literals;

namespace {

TEST(lookup, rootisadirectorywhatevertablesholds) {
  for (std::u16string root : {u"", u"/"}) {
    ttablearchive empty;
    tdiraccessentry info;
    info.name = u"stale";
    info.size = 7;
    ASSERT_EQ(empty.stat(root, info), 0);
    EXPECT_TRUE(info.isdir);
    EXPECT_EQ(info.name, u"");
    EXPECT_EQ(info.size, 0);
    EXPECT_EQ(info.attributes, 0u);
    EXPECT_EQ(info.time, 0);
  }
}

TEST(lookup, statsearchesfoldedanddescribesthefirstmatch) {
  ttablearchive archive({dirrow("/data"),
                         {"/data/a.txt", false, 5},
                         dirrow("/data/sub"),
                         {"/\xC3\xA4.txt", false, 3}});
  tdiraccessentry info;
  ASSERT_EQ(archive.stat(u"/DATA/A.TXT", info), 0);
  EXPECT_EQ(info.name, u"a.txt");
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(info.isdir);

  ASSERT_EQ(archive.stat(u"/data/sub", info), 0);
  EXPECT_EQ(info.name, u"sub");
  EXPECT_TRUE(info.isdir);

  info.name = u"kept";
  for (std::u16string missing : {u"/\u00C4.txt", u"/data/", u"data", u"/data/a.tx"}) {
    EXPECT_EQ(archive.stat(missing, info), 1);
  }
  EXPECT_EQ(info.name, u"kept");
  EXPECT_EQ(archive.lasterror, 0);
}

TEST(lookup, findentryprefersanexactmatchanywhereoveranearlierfoldedone) {
  ttablearchive archive(
      {{"/a.txt", false, 1}, {"/A.txt", false, 2}, {"/b", false, 3}, {"/b", false, 4}});
  archive.ensureloaded();
  EXPECT_EQ(archive.findentry(u"/A.txt"), 1);
  EXPECT_EQ(archive.findentry(u"/a.TXT"), 0);
  EXPECT_EQ(archive.findentry(u"/b"), 2);
  EXPECT_EQ(archive.findentry(u"/B"), 2);
  EXPECT_EQ(archive.findentry(u"/c"), -1);
  tdiraccessentry info;
  ASSERT_EQ(archive.stat(u"/A.txt", info), 0);
  EXPECT_EQ(info.size, 1); // stat has no exact pass
}

TEST(lookup, characterslackinginthecodepagefoldalike) {
  // Lone surrogates narrow to "?", so two names differing only there compare equal when folded.
  const std::u16string first = u"/x" + std::u16string(1, char16_t(0xD800));
  const std::u16string second = u"/x" + std::u16string(1, char16_t(0xDC01));
  ttablearchive archive;
  archive.add(first);
  archive.add(second);
  archive.ensureloaded();
  EXPECT_EQ(archive.findentry(second), 1);
  EXPECT_EQ(archive.findentry(u"/X?"), 0);
}

TEST(lookup, anemptytableisreadagainateveryuse) {
  ttablearchive archive;
  tdiraccessentry info;
  archive.stat(u"/x", info);
  archive.findfirst(u"", info);
  archive.findclose(info);
  EXPECT_EQ(archive.openfile(u"/x"), nullptr);
  EXPECT_EQ(archive.reads, 3);

  ttablearchive filled({{"/x", false, 1}});
  filled.stat(u"/x", info);
  filled.stat(u"/y", info);
  EXPECT_EQ(filled.reads, 1);
}

// The index answers for the table as it was loaded; a table changed afterwards is looked up
// again once its index has been dropped.
TEST(lookup, achangedtableisfoundonceitsindexisdropped) {
  ttablearchive archive({{"/a"}});
  archive.ensureloaded();
  archive.entries[0]->name = u"/b";
  archive.entries.push_back(std::make_unique<tdbentry>());
  archive.entries.back()->name = u"/c";
  archive.invalidateindex();
  EXPECT_EQ(archive.findentry(u"/b"), -1); // no index until the table is loaded again
  archive.ensureloaded();
  EXPECT_EQ(archive.findentry(u"/a"), -1);
  EXPECT_EQ(archive.findentry(u"/b"), 0);
  EXPECT_EQ(archive.findentry(u"/C"), 1);
  EXPECT_EQ(archive.reads, 1);
}

class tcountedstream : public tmemorystream {
public:
  explicit tcountedstream(int& destroyed) : tmemorystream(""), destroyed_(destroyed) {}
  ~tcountedstream() override { ++destroyed_; }

private:
  int& destroyed_;
};

TEST(lookup, thestreamisdestroyedonlywhenowned) {
  int destroyed = 0;
  tcountedstream kept(destroyed);
  {
    ttablearchive archive;
    archive.stream = &kept;
  }
  EXPECT_EQ(destroyed, 0);
  {
    ttablearchive archive;
    archive.stream = new tcountedstream(destroyed);
    archive.ownsstream = true;
  }
  EXPECT_EQ(destroyed, 1);
}

// A load that failed part way leaves empty slots; the table is indexed and destroyed all the
// same.
TEST(lookup, ahalffilledtableisindexedanddestroyedwithoutfault) {
  tentrytable half(3);
  half[0] = std::make_unique<tdbentry>();
  half[0]->name = u"/a";
  auto archive = std::make_unique<ttablearchive>(std::move(half), false);
  archive->ensureloaded();
  EXPECT_EQ(archive->findentry(u"/b"), -1);
  EXPECT_EQ(archive->findentry(u"/A"), 0);
  archive.reset();
}

template <class Text> Text repeated(const Text& part, size_t times) {
  Text out;
  for (size_t i = 0; i < times; ++i) {
    out += part;
  }
  return out;
}

TEST(decodenames, decodeseachnamewholeasutf8orthroughthecodepage) {
  struct tcase {
    std::string raw;
    std::u16string expected;
  };
  const std::vector<tcase> cases = {
      {"/data/a.bin"s, u"/data/a.bin"s},
      {"/a\0b"s, u"/a\0b"s},
      {""s, u""s},
      {"/caf\xC3\xA9"s, u"/caf\u00E9"s},
      {"/\xF0\x9F\x98\x80.txt"s, u"/\xD83D\xDE00.txt"s},
      // A lone 0xE9 is cut off as UTF-8; through the code page it is Windows-1252.
      {"/caf\xE9"s, u"/caf\u00E9"s},
      // U+0080 is refused by the strict decoder; the code page takes the name as standard
      // UTF-8.
      {"/\xC2\x80"s, u"/\u0080"s},
      {"/\xEF\xBF\xBE"s, u"/\uFFFE"s},
      // A fault after many good sequences still sends the whole name through the code page:
      // every C3 A9 there becomes two Windows-1252 characters.
      {"/" + repeated("\xC3\xA9"s, 40) + "\xE9"s,
       u"/" + repeated(u"\u00C3\u00A9"s, 40) + u"\u00E9"},
      {"/\x80\x9F"s, u"/\u20AC\u0178"s},
  };
  tdiraccessarchive archive;
  for (const auto& c : cases) {
    archive.entries.push_back(std::make_unique<tdbentry>());
    archive.entries.back()->rawname = c.raw;
  }
  archive.decodenames();
  ASSERT_EQ(archive.entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(cases[i].raw));
    EXPECT_EQ(archive.entries[i]->name, cases[i].expected);
    EXPECT_EQ(archive.entries[i]->rawname, cases[i].raw);
  }
}

TEST(decodenames, overwritesanameandpassesoveranemptyslot) {
  tdiraccessarchive archive;
  archive.entries.push_back(std::make_unique<tdbentry>());
  archive.entries.back()->rawname = "/caf\xE9";
  archive.entries.back()->name = u"/a much longer name that was there before";
  archive.entries.push_back(nullptr);
  archive.entries.push_back(std::make_unique<tdbentry>());
  archive.entries.back()->rawname = "/x";
  archive.entries.back()->name = u"/old";
  archive.decodenames();
  EXPECT_EQ(archive.entries[0]->name, u"/caf\u00E9");
  EXPECT_EQ(archive.entries[2]->name, u"/x");
}

} // namespace
