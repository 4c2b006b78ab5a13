// The PCK driver: recognition of an archive and its layout, and the loading of its entry table
// in both layouts into the archive engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccesspckf.h"
#include "inflate/zlib_inflate.h"
#include "tests/support/pckwriter.h"

using namespace pckx;

namespace {

// What init() answered for one run of bytes. shortlayout means something only when recognised is
// true, so the tests compare it only then.
struct trecognition {
  bool recognised;
  bool shortlayout;
};

// Runs init() on a fresh archive over the bytes, with the stream first moved to startposition. The
// archive only borrows the stream, which is declared first and so outlives it.
trecognition recognise(const std::string& bytes, int32_t startposition = 0) {
  tmemorystream stream(bytes);
  stream.Seek(startposition, seekfrombeginning);
  tdiraccesspckf archive;
  archive.stream = &stream;
  bool recognised = archive.init();
  return {recognised, archive.shortlayout};
}

// Header for count entries, then the first entry's fixed part as five words.
std::string withfirst(int32_t w0, int32_t w1, int32_t w2, int32_t w3, int32_t w4,
                      int32_t count = 1) {
  // The long layout reads w2 as the offset, w3 as the name length and w4 as the method; the short
  // layout reads w0 as the size, w1 as the offset, w2 as the name length, and its name starts at
  // w3. No name is appended, so these bytes serve recognition only, not loading.
  return pckheader(count) + le32(w0) + le32(w1) + le32(w2) + le32(w3) + le32(w4);
}

TEST(pckrecognition, headerchecks) {
  std::string empty = pckheader(0);
  std::string badlastbyte = empty;
  // Byte 131 is the last one before the count, which fills bytes 132 to 135 and ends the 136-byte
  // header.
  badlastbyte[131] = 1;
  std::string lowercase = empty;
  lowercase.replace(0, 4, "pckf");
  struct {
    const char* what;
    std::string bytes;
    bool recognised;
  } cases[] = {
      {"shorter than the magic", "PCK", false},
      {"lower-case magic", lowercase, false},
      {"other magic", "ZIPF" + empty.substr(4), false},
      {"header block cut", empty.substr(0, 100), false},
      {"byte 131 not zero", badlastbyte, false},
      {"count missing", empty.substr(0, 133), false},
      {"empty archive of exactly 136 bytes", empty, true},
      {"count -1", pckheader(-1), false},
      {"count 2000001", pckheader(2000001), false},
      {"count 2000000 but no entry", pckheader(2000000), false},
      {"count 2000000", withfirst(0, 0, 0, 1, 0, 2000000), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recognise(c.bytes).recognised, c.recognised) << c.what;
  }
}

// The long test is tried first and needs w2 below 30000000, w3 below 1000 and a method of 0 or 1.
// Only when it fails are the same words read as a short entry, with w1 below 30000000 and w2 below
// 1000. So (5, 5, 200, 1000, 0) fails as long on its name length, but passes as short with offset
// 5 and name length 200.
TEST(pckrecognition, layouttestsonthefirstentry) {
  struct {
    const char* what;
    std::string bytes;
    bool recognised;
    bool shortlayout;
  } cases[] = {
      {"long: method 0, offset 29999999, name 999", withfirst(5, 5, 29999999, 999, 0), true, false},
      {"long: method 1", withfirst(5, 5, 100, 4, 1), true, false},
      {"offset 30000000 fails both tests", withfirst(5, 5, 30000000, 999, 0), false, false},
      {"long with name 1000 fails; short reads w2=200 as name", withfirst(5, 5, 200, 1000, 0), true,
       true},
      {"method 2 with small offset passes as short", withfirst(9, 29999999, 999, 4, 2), true, true},
      {"method 2 with large w2 fails", withfirst(9, 5, 1000, 4, 2), false, false},
      {"short: size, offset, namelength, name", withfirst(10, 200, 5, 0x61616161, 0x61), true,
       true},
      {"negative values pass every below test", withfirst(-1, -1, -1, -1, 0), true, false},
      {"negative method fails the long test", withfirst(0, -5, -7, 3, -1), true, true},
  };
  for (const auto& c : cases) {
    trecognition result = recognise(c.bytes);
    EXPECT_EQ(result.recognised, c.recognised) << c.what;
    // A refused archive has no layout, so the false in those rows is only a filler.
    if (c.recognised) {
      EXPECT_EQ(result.shortlayout, c.shortlayout) << c.what;
    }
  }
}

TEST(pckrecognition, shortarchiveneedstwentybytesbehindtheheader) {
  // That makes 149 bytes, short of the 156 that the header and five words take. With ten bytes of
  // data the archive below has 159, so name and data bytes count towards the twenty.
  std::string small = writepck({{"a", "", 0}}, true); // 136 + 12 + 1 bytes
  EXPECT_FALSE(recognise(small).recognised);
  EXPECT_TRUE(recognise(writepck({{"a", "0123456789"}}, true)).recognised);
}

TEST(pckrecognition, sameanswerwhereverthestreamstood) {
  std::string archive = writepck({{"dir/file.txt", "hello"}});
  // The starts are the beginning, just behind the magic, inside the table and far past the end:
  // init() has to position the stream itself.
  for (int32_t start : {0, 4, 140, 100000}) {
    trecognition result = recognise(archive, start);
    EXPECT_TRUE(result.recognised);
    EXPECT_FALSE(result.shortlayout);
  }
}

TEST(pckrecognition, emptyarchivekeepsthelayoutflag) {
  tmemorystream stream(pckheader(0));
  tdiraccesspckf archive;
  archive.stream = &stream;
  // With a count of 0 there is no first entry to test, so init() leaves the flag as it was set
  // beforehand.
  archive.shortlayout = true;
  EXPECT_TRUE(archive.init());
  EXPECT_TRUE(archive.shortlayout);
}

// An archive over bytes in memory, recognised and ready to load its table.
struct tloadedarchive {
  // Only attaches the stream; each test calls init() itself before loading, since that settles the
  // layout the table is read in.
  explicit tloadedarchive(std::string bytes) : stream(std::move(bytes)) {
    archive.stream = &stream;
  }
  // Declared before the archive, which keeps a plain pointer to it, so that it is destroyed after
  // the archive.
  tmemorystream stream;
  tdiraccesspckf archive;
};

// Needs a loaded table and a path with its leading "/". A path not found is recorded as a failure
// and entry 0 is returned in its place, so the caller can go on; on an empty table at() throws
// instead of reading out of bounds.
const tdbentry& entryat(const tdiraccesspckf& archive, const std::u16string& path) {
  int32_t index = archive.findentry(path);
  EXPECT_GE(index, 0) << "no entry for the path";
  return *archive.entries.at(static_cast<size_t>(index < 0 ? 0 : index));
}

// The message of the exception that loading the table raises, or "" when it loads.
std::string loaderror(tdiraccesspckf& archive) {
  try {
    archive.ensureloaded();
  } catch (const Exception& error) {
    // The exact class name is checked, so an exception of a derived class that reports its own
    // name fails here too.
    EXPECT_STREQ(error.classname(), "Exception");
    return error.message();
  }
  return "";
}

// The parameter is true for the short layout and false for the long one.
class pckloaderlayouts : public ::testing::TestWithParam<bool> {};

TEST_P(pckloaderlayouts, fillsentriesfromtable) {
  const bool shortlayout = GetParam();
  // The first entry decides the layout during recognition, so the methods 5 and -1 stand further
  // down, where only the loader meets them.
  std::vector<pckentry> table = {
      pckfile("a.bin", testbytes(300, 1)), pckfile("b.txt", testbytes(5000, 2, true), 1),
      pckfile("c.dat", "unsupported", 5),  pckfile("d.dat", "negative method", -1),
      pckfile("data/e.bin", "xy"),
  };
  tloadedarchive pck(writepck(table, shortlayout));
  ASSERT_TRUE(pck.archive.init());
  ASSERT_EQ(pck.archive.shortlayout, shortlayout);
  pck.archive.ensureloaded();

  const std::string& bytes = pck.stream.data();
  for (const pckentry& source : table) {
    SCOPED_TRACE(source.name);
    const tdbentry& entry =
        entryat(pck.archive, u"/" + std::u16string(source.name.begin(), source.name.end()));
    EXPECT_EQ(entry.rawname, "/" + source.name);
    EXPECT_EQ(entry.size, static_cast<int32_t>(source.data.size()));
    EXPECT_FALSE(entry.isdir);
    EXPECT_EQ(entry.time, 0);
    EXPECT_EQ(entry.attributes, 0u);
    // The offset points at the entry's stored bytes; the short layout has no stored size of
    // its own and takes the size.
    std::string stored = source.method == 1 ? rawdeflate(source.data) : source.data;
    // For b.txt the short layout therefore gives 5000, although fewer bytes may be stored.
    EXPECT_EQ(entry.storedsize, shortlayout ? entry.size : static_cast<int32_t>(stored.size()));
    ASSERT_GE(entry.offset, 0);
    EXPECT_EQ(bytes.substr(static_cast<size_t>(entry.offset), stored.size()), stored);
    // No conversion is expected for method 0, for a negative method, or for anything in the short
    // layout, which has no method field: there even the deflated b.txt gets none.
    tconversion expected = nullptr;
    if (!shortlayout && source.method == 1) {
      expected = &tzlib_inflateclass;
    } else if (!shortlayout && source.method >= 2) {
      expected = &conversionunsupported;
    }
    EXPECT_EQ(entry.conversion, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(, pckloaderlayouts, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "short" : "long"; });

// The loader takes lengths from 1 to 1000, while recognition wants the first entry's below 1000. A
// name of exactly 1000 bytes can therefore only be tried in a later entry.
TEST(pckloader, namelengthlimits) {
  struct tcase {
    int32_t namelength;
    const char* error;
  };
  for (bool shortlayout : {false, true}) {
    for (tcase c : {tcase{1000, ""}, tcase{1001, "name too long"}, tcase{0, "name too long"},
                    tcase{-1, "name too long"}}) {
      SCOPED_TRACE(std::to_string(c.namelength) + (shortlayout ? " short" : " long"));
      // The first entry is ordinary, so that recognition passes; the second carries the length.
      std::string longname(1000, 'n');
      pckentry second = pckfile(c.namelength == 1000 ? longname : "x", "2");
      // Overrides the length field alone. For 1001 the name is still "x", and the expected message
      // is the one about the length, not the one about a short read.
      second.namelength = c.namelength;
      tloadedarchive pck(writepck({pckfile("first", "1"), second}, shortlayout));
      ASSERT_TRUE(pck.archive.init());
      EXPECT_EQ(loaderror(pck.archive), c.error);
      if (c.namelength == 1000) {
        EXPECT_EQ(entryat(pck.archive, u"/" + std::u16string(1000, u'n')).rawname, "/" + longname);
      }
    }
  }
}

TEST(pckloader, cuttableraisesandleavesdestroyabletable) {
  const std::vector<pckentry> table = {pckfile("one", ""), pckfile("two", ""), pckfile("three", ""),
                                       pckfile("four", "")};
  for (bool shortlayout : {false, true}) {
    const std::string whole = writepck(table, shortlayout);
    const size_t fixed = shortlayout ? 12 : 20;
    // Header, two fixed parts and the names "one" and "two": 182 bytes in the long layout, 166 in
    // the short one. Both cuts leave the 156 bytes that recognition needs.
    const size_t secondend = 136 + 2 * fixed + 3 + 3;
    struct tcase {
      const char* what;
      size_t length;
    };
    // Cut inside the second name, and right after it with two more entries announced: the
    // third entry's fixed part reads nothing, so the second's name length is used again.
    for (tcase c : {tcase{"inside a name", secondend - 1}, tcase{"after an entry", secondend}}) {
      SCOPED_TRACE(std::string(c.what) + (shortlayout ? " short" : " long"));
      auto pck = std::make_unique<tloadedarchive>(whole.substr(0, c.length));
      ASSERT_TRUE(pck->archive.init());
      // In the second case the length left over is 3 and the name read finds no bytes. A length of
      // 0 would have raised "name too long" instead.
      EXPECT_EQ(loaderror(pck->archive), "read wrong number of bytes for filename");
      auto& entries = pck->archive.entries;
      // The table gets its full announced size before the entries are read, so the slots never
      // reached stay null.
      ASSERT_EQ(entries.size(), 4u);
      ASSERT_TRUE(entries[0]);
      EXPECT_EQ(entries[0]->rawname, "/one");
      // Slot 2 fails when the cut comes right after the second entry, slot 1 when it falls inside
      // the second name.
      const size_t failing = c.length == secondend ? 2 : 1;
      ASSERT_TRUE(entries[failing]);
      // The failing entry is already in its slot when its name is read, and rawname is still
      // empty, without even the "/".
      EXPECT_EQ(entries[failing]->rawname, "");
      for (size_t i = failing + 1; i < entries.size(); ++i) {
        EXPECT_FALSE(entries[i]);
      }
      pck.reset(); // the half-filled table goes without fault
    }
  }
}

TEST(pckloader, emptytableloadsnothing) {
  tloadedarchive pck(pckheader(0));
  ASSERT_TRUE(pck.archive.init());
  pck.archive.ensureloaded();
  EXPECT_TRUE(pck.archive.entries.empty());
  pck.archive.ensureloaded(); // an empty table is read again, and finds nothing again
  EXPECT_TRUE(pck.archive.entries.empty());
}

// A driver class that makes its own entries does not change what the loader makes.
class tcountingpckf : public tdiraccesspckf {
public:
  std::unique_ptr<tdbentry> newentry() override {
    // Counts and then defers to the base class, so the override changes nothing but the counter.
    ++made;
    return tdiraccesspckf::newentry();
  }
  int made = 0;
};

TEST(pckloader, makesplainentries) {
  tmemorystream stream(writepck({pckfile("a", "1"), pckfile("b", "2")}));
  tcountingpckf archive;
  archive.stream = &stream;
  ASSERT_TRUE(archive.init());
  archive.ensureloaded();
  EXPECT_EQ(archive.entries.size(), 2u);
  // Two entries were loaded without one call of the virtual newentry(): the loader creates them
  // directly.
  EXPECT_EQ(archive.made, 0);
}

} // namespace
