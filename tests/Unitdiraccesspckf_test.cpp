#include <gtest/gtest.h>

#include "diraccess/Unitdiraccesspckf.h"
#include "tests/support/pckwriter.h"

namespace {

struct trecognition {
  bool recognised;
  bool shortlayout;
};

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
  return pckheader(count) + le32(w0) + le32(w1) + le32(w2) + le32(w3) + le32(w4);
}

} // namespace

TEST(PckRecognition, HeaderChecks) {
  std::string empty = pckheader(0);
  std::string badlastbyte = empty;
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

TEST(PckRecognition, LayoutTestsOnTheFirstEntry) {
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
    if (c.recognised) {
      EXPECT_EQ(result.shortlayout, c.shortlayout) << c.what;
    }
  }
}

TEST(PckRecognition, ShortArchiveNeedsTwentyBytesBehindTheHeader) {
  std::string small = writepck({{"a", "", 0}}, true); // 136 + 12 + 1 bytes
  EXPECT_FALSE(recognise(small).recognised);
  EXPECT_TRUE(recognise(writepck({{"a", "0123456789"}}, true)).recognised);
}

TEST(PckRecognition, SameAnswerWhereverTheStreamStood) {
  std::string archive = writepck({{"dir/file.txt", "hello"}});
  for (int32_t start : {0, 4, 140, 100000}) {
    trecognition result = recognise(archive, start);
    EXPECT_TRUE(result.recognised);
    EXPECT_FALSE(result.shortlayout);
  }
}

TEST(PckRecognition, EmptyArchiveKeepsTheLayoutFlag) {
  tmemorystream stream(pckheader(0));
  tdiraccesspckf archive;
  archive.stream = &stream;
  archive.shortlayout = true;
  EXPECT_TRUE(archive.init());
  EXPECT_TRUE(archive.shortlayout);
}
