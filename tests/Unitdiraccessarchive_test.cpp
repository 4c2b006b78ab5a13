#include <gtest/gtest.h>

#include "diraccess/Unitdiraccessarchive.h"

namespace {

struct tentryrow {
  std::u16string name;
  int32_t size = 0;
  bool isdir = false;
};

// An archive whose table is given by the test; counts how often it is read.
class ttablearchive : public tdiraccessarchive {
public:
  explicit ttablearchive(std::vector<tentryrow> table = {}) : table_(std::move(table)) {}
  void readdirectory() override {
    ++reads;
    for (const auto& row : table_) {
      auto entry = std::make_unique<tdbentry>();
      entry->name = row.name;
      entry->size = row.size;
      entry->isdir = row.isdir;
      entries.push_back(std::move(entry));
    }
  }
  int reads = 0;

private:
  std::vector<tentryrow> table_;
};

} // namespace

TEST(ArchiveLookup, RootIsADirectoryWhateverTheTableHolds) {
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

TEST(ArchiveLookup, StatSearchesFoldedAndDescribesTheFirstMatch) {
  ttablearchive archive(
      {{u"/data", 0, true}, {u"/data/a.txt", 5}, {u"/data/sub", 0, true}, {u"/\u00E4.txt", 3}});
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

TEST(ArchiveLookup, FindentryPrefersAnExactMatchAnywhereOverAnEarlierFoldedOne) {
  ttablearchive archive({{u"/a.txt", 1}, {u"/A.txt", 2}, {u"/b", 3}, {u"/b", 4}});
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

TEST(ArchiveLookup, CharactersTheCodePageLacksFoldAlike) {
  // Lone surrogates narrow to "?", so two names differing only there compare equal when folded.
  std::u16string first = u"/x" + std::u16string(1, char16_t(0xD800));
  std::u16string second = u"/x" + std::u16string(1, char16_t(0xDC01));
  ttablearchive archive({{first, 1}, {second, 2}});
  archive.ensureloaded();
  EXPECT_EQ(archive.findentry(second), 1);
  EXPECT_EQ(archive.findentry(u"/X?"), 0);
}

TEST(ArchiveLookup, AnEmptyTableIsReadAgainAtEveryUse) {
  ttablearchive archive;
  tdiraccessentry info;
  archive.stat(u"/x", info);
  archive.findfirst(u"", info);
  archive.findclose(info);
  EXPECT_EQ(archive.openfile(u"/x"), nullptr);
  EXPECT_EQ(archive.reads, 3);

  ttablearchive filled({{u"/x", 1}});
  filled.stat(u"/x", info);
  filled.stat(u"/y", info);
  EXPECT_EQ(filled.reads, 1);
}

namespace {
class tcountedstream : public tmemorystream {
public:
  explicit tcountedstream(int& destroyed) : tmemorystream(""), destroyed_(destroyed) {}
  ~tcountedstream() override { ++destroyed_; }

private:
  int& destroyed_;
};
} // namespace

TEST(ArchiveLookup, TheStreamIsDestroyedOnlyWhenOwned) {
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

TEST(ArchiveLookup, AHalfFilledTableIsDestroyedWithoutFault) {
  auto archive = std::make_unique<ttablearchive>();
  archive->entries.resize(3);
  archive->entries[0] = std::make_unique<tdbentry>();
  archive->entries[0]->name = u"/a";
  EXPECT_EQ(archive->findentry(u"/b"), -1);
  archive.reset();
}
