// The archive file reader: openfile, and the file objects over stored and converted entries,
// whole and streamed, driven through the converter pump.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/filestream.h"
#include "reading/entryreader.h"
#include "tests/support/pckwriter.h"
#include "tests/support/readerarchive.h"
#include "tests/support/scratch.h"

using namespace pckx;

namespace {

using filereader = treaderarchive;

TEST_F(filereader, openfilefailuressetlasterror) {
  makearchive("");
  add(u"/dir", 0, 0, 0);
  archive->table.back()->isdir = true;
  add(u"/u", 0, 10, 10, &conversionunsupported);
  add(u"/d", 0, 10, 10, &conversionaccessdenied);
  add(u"/ok", 0, 0, 0);
  struct tcase {
    std::u16string path;
    int32_t error;
  };
  for (const tcase& c : {tcase{u"/missing", errornotfound}, tcase{u"/dir", errorisdir},
                         tcase{u"/u", errorunsupported}, tcase{u"/d", erroraccessdenied}}) {
    EXPECT_FALSE(archive->openfile(c.path));
    EXPECT_EQ(archive->lasterror, c.error);
  }
  EXPECT_EQ(archive->prepared, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(archive->files.empty());
  EXPECT_EQ(archive->lock->refcount, 1);

  auto file = archive->openfile(u"/ok");
  ASSERT_TRUE(file);
  EXPECT_EQ(archive->lasterror, errorsuccess);
  EXPECT_EQ(archive->files, std::vector<tdiraccessfilebase*>{file.get()});
  EXPECT_EQ(archive->lock->refcount, 2);
  file.reset();
  EXPECT_TRUE(archive->files.empty());
}

TEST_F(filereader, openfillsthefileobject) {
  makearchive(std::string(200, 'x'));
  add(u"/s", 7, 30, 20);
  add(u"/c", 9, 40, 25, &tstretchclass);
  archive->accessmode = 2;
  auto stored = archive->openfile(u"/s");
  auto converted = archive->openfile(u"/c");
  tarchivefile& s = asarchivefile(*stored);
  tarchivefile& c = asarchivefile(*converted);
  EXPECT_EQ(s.source().stream(), stream.get());
  EXPECT_EQ(std::vector<int32_t>({s.source().dataoffset(), s.entrysize(), s.source().storedsize()}),
            std::vector<int32_t>({7, 30, 20}));
  EXPECT_EQ(s.conversion(), nullptr); // no converter, no input buffer
  EXPECT_EQ(s.accessmode, 2);
  EXPECT_EQ(c.source().stream(), stream.get());
  EXPECT_EQ(std::vector<int32_t>({c.source().dataoffset(), c.entrysize(), c.source().storedsize()}),
            std::vector<int32_t>({9, 40, 25}));
  ASSERT_NE(c.conversion(), nullptr); // its pump holds the converter and the input buffer
  EXPECT_EQ(c.conversion()->pump().inputpos(), 0);
  EXPECT_TRUE(c.conversion()->wholefile()); // with its buffer of the whole entry
}

TEST_F(filereader, initfailurestillgivesthefile) {
  convsettings.initresult = false;
  convsettings.stall = true;
  auto file = openone("some stored bytes", 1000, &tstretchclass);
  ASSERT_TRUE(file);
  EXPECT_EQ(archive->lasterror, errorinitfailed);
  EXPECT_EQ(readall(*file, 4096).counts, std::vector<int32_t>({0}));
}

TEST_F(filereader, storedentryreadsinblocks) {
  const std::string data = testbytes(10000, 1);
  auto file = openone(data, 10000, nullptr);
  treadresult result = readall(*file, 4096);
  EXPECT_EQ(result.counts, std::vector<int32_t>({4096, 4096, 1808, 0}));
  EXPECT_EQ(result.data, data);
  EXPECT_EQ(stream->reads, 3); // the read at the end touches nothing
  EXPECT_EQ(locks.enters, locks.leaves);
}

TEST_F(filereader, storedentrycutbythearchivereturnsless) {
  makearchive(std::string(100, 'a') + std::string(1200, 'b'));
  add(u"/f", 100, 5000, 5000);
  auto file = archive->openfile(u"/f");
  EXPECT_EQ(readall(*file, 4096).counts, std::vector<int32_t>({1200, 0}));
  EXPECT_EQ(file->Seek(0, seekfromcurrent), 1200);
}

TEST_F(filereader, emptyreadstouchnothing) {
  for (tconversion conversion : {tconversion{nullptr}, &tstretchclass}) {
    auto file = openone(std::string(500, 'z'), 500, conversion);
    int reads = stream->reads;
    size_t requests = convlog.rooms.size();
    char buffer[16];
    EXPECT_EQ(file->Read(buffer, 0), 0);
    EXPECT_EQ(file->Read(buffer, -5), 0);
    for (int32_t position : {500, 600, INT_MAX}) {
      file->Seek(position, seekfrombeginning);
      EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
    }
    EXPECT_EQ(stream->reads, reads);
    EXPECT_EQ(convlog.rooms.size(), requests);
  }
}

TEST_F(filereader, seekorigins) {
  makearchive("");
  add(u"/f", 0, 1000, 0);
  add(u"/huge", 0, INT_MAX, 0);
  auto file = archive->openfile(u"/f");
  auto huge = archive->openfile(u"/huge");
  struct tcase {
    tstream* file;
    int32_t start, offset;
    uint16_t origin;
    int32_t expected;
  };
  for (const tcase& c : {
           tcase{file.get(), 40, -5, seekfrombeginning, 0},
           tcase{file.get(), 40, 70, seekfrombeginning, 70},
           tcase{file.get(), 40, -10, seekfromend, 990},
           tcase{file.get(), 40, 100, seekfromend, 1100},
           tcase{file.get(), 40, 15, seekfromcurrent, 55},
           tcase{file.get(), 40, -41, seekfromcurrent, 0},
           tcase{file.get(), 40, 99, 3, 40},
           tcase{file.get(), 40, INT_MIN, seekfromend, 0},
           tcase{file.get(), INT_MAX, INT_MAX, seekfromcurrent, INT_MAX},
           tcase{huge.get(), 0, 10, seekfromend, INT_MAX},
       }) {
    c.file->Seek(c.start, seekfrombeginning);
    EXPECT_EQ(c.file->Seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(c.file->Seek(0, seekfromcurrent), c.expected);
  }
  char buffer[8];
  file->Seek(1100, seekfrombeginning);
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
}

TEST_F(filereader, convertedentryfetchesblocks) {
  const std::string data = testbytes(40000, 2);
  for (int32_t accessmode : {0, 2}) {
    SCOPED_TRACE(accessmode);
    convlog = {};
    auto file = openone(data, 40000, &tstretchclass, accessmode);
    treadresult result = readall(*file, 4096);
    EXPECT_EQ(result.data, data);
    EXPECT_EQ(result.counts.size(), 11u);
    EXPECT_EQ(convlog.events, std::vector<std::string>({"in 16384", "in 16384", "in 7232", "end"}));
    EXPECT_EQ(locks.enters, locks.leaves);
  }
}

TEST_F(filereader, backwardseekrestartsstreamedconversion) {
  const std::string data = testbytes(40000, 3);
  auto file = openone(data, 40000, &tstretchclass);
  EXPECT_EQ(readsome(*file, 8192), data.substr(0, 8192));
  file->Seek(0, seekfrombeginning);
  EXPECT_EQ(readsome(*file, 4096), data.substr(0, 4096));
  EXPECT_EQ(convlog.events, std::vector<std::string>({"in 16384", "reset", "in 16384"}));
  EXPECT_EQ(readall(*file, 4096).data, data.substr(4096)); // sequential again: no restart
  EXPECT_EQ(std::count(convlog.events.begin(), convlog.events.end(), "reset"), 1);
}

TEST_F(filereader, backwardseekinwholefilemodeconvertsnothing) {
  const std::string data = testbytes(40000, 4);
  auto file = openone(data, 40000, &tstretchclass, 2);
  EXPECT_EQ(readall(*file, 4096).data, data);
  size_t requests = convlog.rooms.size();
  file->Seek(-5000, seekfromend);
  EXPECT_EQ(readsome(*file, 4096), data.substr(35000, 4096));
  EXPECT_EQ(convlog.rooms.size(), requests);
}

TEST_F(filereader, forwardseekskipsinboundedrequests) {
  convsettings.ratio = 8;
  const std::string input = testbytes(20000, 5);
  auto file = openone(input, 160000, &tstretchclass);
  file->Seek(100000, seekfrombeginning);
  EXPECT_EQ(readsome(*file, 4096), stretched(input, 8).substr(100000, 4096));
  EXPECT_EQ(convlog.rooms, std::vector<int32_t>({32768, 32768, 32768, 1696, 4096}));
}

TEST_F(filereader, wholefilemodelimit) {
  struct tcase {
    int32_t accessmode, size;
    bool whole;
  };
  for (const tcase& c : {tcase{2, 104857600, true}, tcase{2, 104857601, false},
                         tcase{1, 1000, false}, tcase{0, 1000, false}}) {
    SCOPED_TRACE(c.size);
    convlog = {};
    auto file = openone("ten bytes.", c.size, &tstretchclass, c.accessmode);
    EXPECT_EQ(asarchivefile(*file).conversion()->wholefile(), c.whole);
    // The data end long before the size: only the bytes produced come out.
    EXPECT_EQ(readall(*file, 4096).data, "ten bytes.");
  }
}

TEST_F(filereader, damageddataraisesdataerror) {
  convsettings.damagedat = 5000;
  struct tcase {
    int32_t accessmode, readpos;
  };
  for (const tcase& c : {tcase{0, 4096}, tcase{2, 0}}) {
    SCOPED_TRACE(c.accessmode);
    auto file = openone(testbytes(40000, 6), 40000, &tstretchclass, c.accessmode);
    std::string error = raised<Exception>([&] { readall(*file, 4096); });
    EXPECT_EQ(error, "data error");
    EXPECT_EQ(file->Seek(0, seekfromcurrent), c.readpos);
    EXPECT_EQ(raised<Exception>([&] { readsome(*file, 10); }), "data error");
  }
}

TEST_F(filereader, archivecutinsidestoredbytesofconvertedentry) {
  makearchive(std::string(100, 'a') + std::string(1200, 'b'));
  add(u"/f", 100, 40000, 40000, &tstretchclass);
  auto file = archive->openfile(u"/f");
  std::string error = raised<Exception>([&] { readsome(*file, 4096); });
  EXPECT_EQ(error, "did not read expected amount of bytes from source: 1200 16384");
  EXPECT_EQ(asarchivefile(*file).conversion()->pump().inputpos(), 0);
  EXPECT_EQ(locks.enters, locks.leaves);
}

TEST_F(filereader, readafterarchiveisgone) {
  for (tconversion conversion : {tconversion{nullptr}, &tstretchclass}) {
    auto file = openone("abcdef", 6, conversion);
    archive.reset();
    std::string error = raised<edirgone>([&] { readsome(*file, 4); });
    EXPECT_EQ(error, "diraccess object gone when trying to read");
    EXPECT_EQ(file->Seek(2, seekfrombeginning), 2);
    file.reset();
  }
}

// Converted data that end before the entry's size end the read with what was produced; the
// read never loops and never hands out bytes that were not produced.
TEST_F(filereader, converterstoppingearlyendstheread) {
  struct tcase {
    const char* what;
    std::string stored;
    int32_t size;
    int32_t skipto; // position of the first read
    bool stall;
    std::string expected;
  };
  const std::string hundred = testbytes(100, 7);
  const std::vector<tcase> cases = {
      {"short data", hundred, 1000, 0, false, hundred},
      {"short data, read past them", hundred, 10000, 5000, false, ""},
      {"no stored bytes", "", 500, 0, false, ""},
      {"converter making nothing", hundred, 1000, 0, true, ""},
      {"converter making nothing, skipping", hundred, 1000, 300, true, ""},
  };
  for (const tcase& c : cases) {
    for (int32_t accessmode : {0, 2}) {
      SCOPED_TRACE(std::string(c.what) + (accessmode == 2 ? " whole" : " streamed"));
      convsettings.stall = c.stall;
      auto file = openone(c.stored, c.size, &tstretchclass, accessmode);
      file->Seek(c.skipto, seekfrombeginning);
      EXPECT_EQ(readall(*file, 4096).data, c.expected);
      EXPECT_EQ(file->Seek(0, seekfromcurrent), c.skipto + static_cast<int32_t>(c.expected.size()));
      EXPECT_EQ(readsome(*file, 4096), ""); // and again: still nothing, still no loop
    }
  }
}

// Tables may hold any values; none makes the reader read outside the stream or misbehave.
TEST_F(filereader, hostiletablevalues) {
  makearchive(testbytes(1000, 8));
  add(u"/far", INT_MAX - 10, 1000, 1000);
  add(u"/before", -50, 1000, 1000);
  add(u"/huge", 900, INT_MAX, INT_MAX);
  add(u"/negsize", 0, -20, 100, &tstretchclass);
  add(u"/negstored", 0, 500, -5, &tstretchclass);
  add(u"/convertedfar", INT_MAX, 500, 16384, &tstretchclass);
  archive->accessmode = 2;
  char buffer[4096];
  for (const char16_t* path : {u"/far", u"/before", u"/negsize", u"/negstored"}) {
    auto file = archive->openfile(path);
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
  }
  auto huge = archive->openfile(u"/huge");
  EXPECT_EQ(huge->Read(buffer, sizeof buffer), 100);
  huge->Seek(-5, seekfromend);
  EXPECT_EQ(huge->Read(buffer, sizeof buffer), 0);
  auto far = archive->openfile(u"/convertedfar");
  EXPECT_EQ(raised<Exception>([&] { far->Read(buffer, sizeof buffer); }),
            "did not read expected amount of bytes from source: 0 16384");
  EXPECT_EQ(locks.enters, locks.leaves);
}

// Stored data are copied inside the system from an archive file, within the entry only;
// converted data, and positions outside the entry, copy nothing.
TEST_F(filereader, copiesstoreddatawithintheentry) {
  tscratch scratch;
  const std::string bytes = testbytes(300000, 13);
  writefile(scratch / "archive", bytes);
  auto file = treadfilestream::open(scratch / "archive");
  archive = std::make_unique<ttablearchive>();
  archive->stream = file.get();
  add(u"/f", 1000, 200000, 200000);
  add(u"/cut", 250000, 100000, 100000); // the archive ends 50000 bytes into it
  add(u"/packed", 1000, 200000, 200000, &tstretchclass);
  std::vector<char> buffer(4096);
  {
    toutputfile out(scratch / "out", buffer);
    auto stored = archive->openfile(u"/f");
    EXPECT_EQ(stored->copyto(100, out, INT32_MAX), 199900);
    EXPECT_EQ(stored->copyto(200000, out, 10), 0);
    EXPECT_EQ(stored->copyto(-1, out, 10), 0);
    EXPECT_EQ(archive->openfile(u"/cut")->copyto(0, out, INT32_MAX), 50000);
    EXPECT_EQ(archive->openfile(u"/packed")->copyto(0, out, INT32_MAX), 0);
    out.close();
    archive.reset();
    EXPECT_EQ(raised<edirgone>([&] { stored->copyto(0, out, 10); }),
              "diraccess object gone when trying to read");
  }
  EXPECT_EQ(readfile(scratch / "out"), bytes.substr(1100, 199900) + bytes.substr(250000));
}

} // namespace
