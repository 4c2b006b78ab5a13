// Read-ahead: a streamed entry read from its start in equal reads is converted ahead in large
// requests. Every call must give what the file's own steps give: the same bytes, the same short
// read, the same error at the same read, the same position afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "inflate/zlib_inflate.h"
#include "tests/support/consoletext.h"
#include "tests/support/pckwriter.h"
#include "tests/support/readerarchive.h"

using namespace pckx;

namespace {

using readahead = treaderarchive;

// Calls on a file: reads of count until reads are done, with a seek before read seekat and a
// read of oddcount at read oddat.
struct tscript {
  int32_t count = 4096;
  int32_t reads = 100;
  int32_t seekat = -1, seekto = 0;
  int32_t oddat = -1, oddcount = 1000;
};

// What each call gave: the count and a digest of the bytes, or the error raised.
std::vector<std::string> play(tstream& file, const tscript& script) {
  std::vector<std::string> log;
  std::string buffer(static_cast<size_t>(std::max(script.count, script.oddcount)), '\0');
  for (int32_t i = 0; i < script.reads; ++i) {
    if (i == script.seekat) {
      log.push_back("seek " + std::to_string(file.Seek(script.seekto, seekfrombeginning)));
    }
    int32_t ask = i == script.oddat ? script.oddcount : script.count;
    try {
      int32_t got = file.Read(buffer.data(), ask);
      log.push_back(std::to_string(got) + " #" +
                    std::to_string(std::hash<std::string>{}(buffer.substr(0, std::max(got, 0)))));
    } catch (const Exception& error) {
      log.push_back("raised " + error.message());
    }
  }
  log.push_back("at " + std::to_string(file.Seek(0, seekfromcurrent)));
  return log;
}

// Plays a script on /f with read-ahead and without, comparing every call and the console;
// true when the run stayed ahead throughout.
bool playsame(tdiraccessarchive& archive, const tscript& script) {
  auto direct = archive.openfile(u"/f");
  auto ahead = archive.openfile(u"/f");
  streamed(*direct).stopreadahead();
  EXPECT_EQ(streamed(*ahead).readaheadsize(), readaheadblocksize);
  std::vector<std::string> directlog, aheadlog;
  std::string directtext, aheadtext;
  {
    tconsolecapture capture;
    directlog = play(*direct, script);
    directtext = capture.text;
  }
  {
    tconsolecapture capture;
    aheadlog = play(*ahead, script);
    aheadtext = capture.text;
  }
  EXPECT_EQ(aheadlog, directlog);
  EXPECT_EQ(aheadtext, directtext);
  return streamed(*ahead).readingahead();
}

TEST_F(readahead, giveswhatthefilesownstepsgive) {
  struct tcase {
    const char* what;
    int32_t stored, size; // stored bytes (copied by the test converter) and entry size
    int64_t damagedat;
    tscript script;
    bool staysahead;
    int32_t archivecut = 0; // bytes of stored data the archive lacks
    bool stall = false;
  };
  const std::vector<tcase> cases = {
      {"clean", 300000, 300000, -1, {}, true},
      {"clean, data longer than the size", 300000, 262144, -1, {}, true},
      {"clean, reads of 7", 140000, 140000, -1, {7, 20002}, true},
      {"seek to where the run stands", 300000, 300000, -1, {4096, 100, 5, 20480}, true},
      {"seek back", 300000, 300000, -1, {4096, 100, 40, 1000}, false},
      {"seek forward", 300000, 300000, -1, {4096, 100, 40, 250000}, false},
      {"read of another size", 300000, 300000, -1, {4096, 100, -1, 0, 40, 1000}, false},
      {"reads too large to run ahead", 300000, 300000, -1, {65536, 8}, false},
      {"damaged before a read's end", 300000, 300000, 4095, {}, false},
      {"damaged at a read's end", 300000, 300000, 4096, {}, false},
      {"damaged after a read's end", 300000, 300000, 4097, {}, false},
      {"damaged at a request's end", 300000, 300000, 131072, {}, false},
      {"damaged at the size", 300000, 300000, 299999, {}, false},
      {"data ending short", 200000, 300000, -1, {}, false},
      {"data ending at a read's end", 200704, 300000, -1, {}, false},
      {"archive cut", 300000, 300000, -1, {}, false, 150000},
      {"converter making nothing", 300000, 300000, -1, {}, false, 0, true},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.what);
    convlog = {};
    convsettings = {};
    convsettings.damagedat = c.damagedat;
    convsettings.stall = c.stall;
    std::string stored = testbytes(static_cast<size_t>(c.stored), 11);
    makearchive(testbytes(100, 9) + stored.substr(0, stored.size() - size_t(c.archivecut)));
    add(u"/f", 100, c.size, c.stored, &tstretchclass);
    EXPECT_EQ(playsame(*archive, c.script), c.staysahead);
  }
}

// Deflate data that end in a sync flush, followed by a block of the invalid type 3: damage
// right behind the last byte the data yield, which inflate finds even when it has no room left.
std::string deflatedthenbadblock(const std::string& data) {
  return rawdeflate(data, 6, Z_SYNC_FLUSH) + '\x07';
}

TEST_F(readahead, raisesdamagebehindareadsendatthesameread) {
  struct tcase {
    int32_t good, size; // bytes before the damage, entry size
  };
  for (const tcase& c : {tcase{163840, 168840}, tcase{131072, 136072}, tcase{135168, 140168},
                         tcase{200000, 205000}, tcase{163840, 163840}, tcase{163840, 159744}}) {
    SCOPED_TRACE(std::to_string(c.good) + " " + std::to_string(c.size));
    std::string packed = deflatedthenbadblock(testbytes(static_cast<size_t>(c.good), 12, true));
    makearchive(testbytes(100, 9) + packed);
    add(u"/f", 100, c.size, static_cast<int32_t>(packed.size()), &tzlib_inflateclass);
    playsame(*archive, {});
  }
}

// Real deflate data, whole and damaged in many ways, read in runs as a copy loop reads them.
TEST_F(readahead, randomdeflatedatareadasdirectreadsgivethem) {
  std::mt19937 random(20261217);
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string data = testbytes(static_cast<size_t>(pick(140000, 500000)),
                                 static_cast<uint32_t>(round), pick(0, 3) > 0);
    std::string packed = rawdeflate(data, pick(0, 9));
    int32_t size = static_cast<int32_t>(data.size());
    auto packedsize = static_cast<int32_t>(packed.size());
    switch (round % 6) {
    case 1: { // damaged bytes, from a few to a long stretch
      auto at = static_cast<size_t>(pick(0, packedsize - 1));
      auto end = std::min(packed.size(), at + static_cast<size_t>(pick(1, packedsize / 4)));
      for (size_t i = at; i < end; ++i) {
        packed[i] = static_cast<char>(pick(0, 255));
      }
      break;
    }
    case 2: // cut
      packed.resize(static_cast<size_t>(pick(1, packedsize - 1)));
      break;
    case 3: // a size beyond the data
      size += pick(1, 9000);
      break;
    case 4: // a size short of the data
      size -= pick(1, 9000);
      break;
    default:
      break;
    }
    makearchive(testbytes(100, 9) + packed);
    add(u"/f", 100, size, static_cast<int32_t>(packed.size()), &tzlib_inflateclass);
    tscript script{round % 5 == 0 ? 1000 : 4096, size / 1000 + 3};
    if (round % 7 == 0) {
      script.seekat = pick(1, 30);
      script.seekto = pick(0, size);
    }
    bool staysahead = playsame(*archive, script);
    if (round % 6 == 0 && script.seekat < 0) {
      EXPECT_TRUE(staysahead);
    }
  }
}

} // namespace
