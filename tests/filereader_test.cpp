// The archive file reader: openfile and the file objects over stored and converted entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "diraccess/zlib_inflate.h"
#include "platform/console.h"
#include "platform/filestream.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace {

// What the test converter saw, and how it behaves. Instances are made without arguments, so
// they share these.
struct tconverterlog {
  std::vector<std::string> events; // "in <length>", "end", "reset"
  std::vector<int32_t> rooms;      // room of every getoutput
};
struct tconvertersettings {
  int32_t ratio = 1;      // output bytes per input byte
  bool initresult = true; // what init answers
  int64_t damagedat = -1; // damaged once more than this many bytes have come out
  bool stall = false;     // makes nothing, yet claims it can go on once it holds input
};
// Both globals are reset by SetUp before each test. A test that opens several files in a loop has
// to clear them itself where it compares events or rooms.
tconverterlog convlog;
tconvertersettings convsettings;

// A converter that repeats each input byte ratio times; with ratio 1 it copies its input.
class tstretch : public tstreamconversion {
public:
  bool init() override { return convsettings.initresult; }
  // Keeps only a pointer, so the caller's block must stay unchanged until its output has been
  // taken. produced_ runs on across blocks because damagedat counts from the start of the stream.
  void setinput(const void* block, int32_t length) override {
    convlog.events.push_back("in " + std::to_string(length));
    input_ = static_cast<const unsigned char*>(block);
    length_ = length;
    used_ = 0;
  }
  int32_t getoutput(void* buffer, int32_t room) override {
    convlog.rooms.push_back(room);
    // A reader that keeps asking a converter that makes nothing would hang the test run; this
    // turns the hang into a failure.
    if (convlog.rooms.size() > 100000) {
      throw std::runtime_error("asked for output without end");
    }
    if (convsettings.stall) {
      return 0;
    }
    // available() may exceed 32 bits, so the minimum is taken in 64 bits; the result is at most
    // room and fits again.
    auto made = static_cast<int32_t>(std::min<int64_t>(room, available()));
    auto* out = static_cast<unsigned char*>(buffer);
    for (int32_t i = 0; i < made; ++i) {
      // With ratio 8 and 12 bytes already handed out, i = 4 gives input byte 16 / 8 = 2.
      out[i] = input_[(used_ + i) / convsettings.ratio];
    }
    used_ += made;
    produced_ += made;
    // The call that crosses the limit still returns its bytes and only sets errortype. The
    // comparison is strict: with damagedat 4096, a first read of 4096 bytes is still good and the
    // next byte is the damaged one.
    if (convsettings.damagedat >= 0 && produced_ > convsettings.damagedat) {
      errortype = conversiondataerror;
    }
    return made;
  }
  // When stalling, this stays true while a block is set, although getoutput gives 0, so a reader
  // cannot rely on hasinput alone to know that progress is possible.
  bool hasinput() override { return convsettings.stall ? length_ > 0 : available() > 0; }
  void endofinput() override { convlog.events.push_back("end"); }
  void reset() override {
    convlog.events.push_back("reset");
    length_ = 0;
    used_ = 0;
    // After a restart the damage point is again counted from the first byte of the entry.
    produced_ = 0;
  }

private:
  int64_t available() const { return int64_t{length_} * convsettings.ratio - used_; }
  const unsigned char* input_ = nullptr;
  int32_t length_ = 0;
  int64_t used_ = 0;
  int64_t produced_ = 0;
};
const tstreamconversionclass tstretchclass{&createconversion<tstretch>};

// Computes independently what tstretch should yield, for comparison with data read through the
// file object.
std::string stretched(const std::string& input, int32_t ratio) {
  std::string out;
  for (char c : input) {
    out.append(static_cast<size_t>(ratio), c);
  }
  return out;
}

// An archive stream that counts its reads.
class tcountingstream : public tmemorystream {
public:
  using tmemorystream::tmemorystream;
  int32_t readat(int64_t position, void* buffer, int32_t count) override {
    ++reads;
    return tmemorystream::readat(position, buffer, count);
  }
  int reads = 0;
};

// Kept outside the sync object, which belongs to the archive's lock, so that the counts can still
// be read after the archive has been destroyed.
struct tlockcounts {
  int enters = 0;
  int leaves = 0;
};
class tcountingsync : public tsyncobject {
public:
  explicit tcountingsync(tlockcounts& counts) : counts_(counts) {}
  void enter() override { ++counts_.enters; }
  void leave() override { ++counts_.leaves; }

private:
  tlockcounts& counts_;
};

class trecordingarchive : public tdiraccessarchive {
public:
  // Records the index of each entry that openfile prepares, so a test can see which paths got that
  // far.
  void prepareentry(int32_t index) override { prepared.push_back(index); }
  std::vector<int32_t> prepared;
};

// An archive object over bytes in memory, with entries put into its table by hand.
class filereader : public ::testing::Test {
protected:
  void SetUp() override {
    convlog = {};
    convsettings = {};
  }

  void makearchive(std::string bytes) {
    // The old archive holds a raw pointer to the old stream, so it has to go before the stream is
    // replaced.
    archive.reset();
    stream = std::make_unique<tcountingstream>(std::move(bytes));
    archive = std::make_unique<trecordingarchive>();
    archive->stream = stream.get();
    // Replaces the lock's sync object with a counting one before any file is opened. The counts
    // are not cleared here, so they add up over all archives of one test; tests compare enters
    // with leaves, not with fixed numbers.
    archive->lock->sync = std::make_unique<tcountingsync>(locks);
  }
  // Takes the values as given, without checking them against the stream, so tests can build tables
  // that contradict the archive. A null conversion makes a stored entry.
  void add(const std::u16string& name, int32_t offset, int32_t size, int32_t storedsize,
           tconversion conversion = nullptr) {
    auto entry = std::make_unique<tdbentry>();
    entry->name = name;
    entry->offset = offset;
    entry->size = size;
    entry->storedsize = storedsize;
    entry->conversion = conversion;
    archive->entries.push_back(std::move(entry));
  }
  // An archive with one entry, /f, whose stored bytes lie behind some other bytes.
  std::unique_ptr<tdiraccessfilebase> openone(const std::string& stored, int32_t size,
                                              tconversion conversion, int32_t accessmode = 0) {
    // The 100 foreign bytes on each side make a read with a wrong offset or one past the entry's
    // end show up as wrong data.
    makearchive(testbytes(100, 9) + stored + testbytes(100, 10));
    add(u"/f", 100, size, static_cast<int32_t>(stored.size()), conversion);
    // Has to be set before openfile, because the file object takes its mode from the archive when
    // it is opened.
    archive->accessmode = accessmode;
    return archive->openfile(u"/f");
  }

  // Members are destroyed in reverse order: the archive first, then the stream it points to, and
  // last the counts that the sync object refers to.
  tlockcounts locks;
  std::unique_ptr<tcountingstream> stream;
  std::unique_ptr<trecordingarchive> archive;
};

struct treadresult {
  std::vector<int32_t> counts;
  std::string data;
};

// Reads in blocks until a read returns 0.
treadresult readall(tstream& file, int32_t block) {
  treadresult result;
  std::string buffer(static_cast<size_t>(block), '\0');
  int32_t got;
  // The final 0 is recorded as well, so counts for a file that ends normally close with 0, as in
  // 4096, 4096, 1808, 0.
  do {
    got = file.Read(buffer.data(), block);
    result.counts.push_back(got);
    result.data.append(buffer.data(), static_cast<size_t>(got));
  } while (got > 0);
  return result;
}

// Makes a single Read call and cuts the string to the count returned, so a short read shows as a
// short string.
std::string readsome(tstream& file, int32_t count) {
  std::string buffer(static_cast<size_t>(count), '\0');
  buffer.resize(static_cast<size_t>(file.Read(buffer.data(), count)));
  return buffer;
}

// Returns the message of an E, or an empty string if nothing was thrown. An exception of another
// type passes through and fails the test.
template <class E> std::string raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    return error.message();
  }
  return "";
}

TEST_F(filereader, openfilefailuressetlasterror) {
  makearchive("");
  add(u"/dir", 0, 0, 0);
  archive->entries.back()->isdir = true;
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
  // The missing path has no index to prepare. The other three were prepared before being refused,
  // so preparation comes ahead of the directory and conversion checks.
  EXPECT_EQ(archive->prepared, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(archive->files.empty());
  // The one reference is the archive's own; a refused open must not leave another behind. A
  // successful open adds one for the file object, which makes 2 below.
  EXPECT_EQ(archive->lock->refcount, 1);

  auto file = archive->openfile(u"/ok");
  ASSERT_TRUE(file);
  EXPECT_EQ(archive->lasterror, errorsuccess);
  EXPECT_EQ(archive->files, std::vector<tdiraccessfilebase*>{file.get()});
  EXPECT_EQ(archive->lock->refcount, 2);
  file.reset();
  // files holds plain pointers, so a file object has to take itself out of the list when it is
  // destroyed, or the archive would keep a dangling one.
  EXPECT_TRUE(archive->files.empty());
}

TEST_F(filereader, openfillsthefileobject) {
  makearchive(std::string(200, 'x'));
  // Offset, size and stored size all differ within each entry, so a mix-up between the three
  // fields cannot go unnoticed.
  add(u"/s", 7, 30, 20);
  add(u"/c", 9, 40, 25, &tstretchclass);
  archive->accessmode = 2;
  auto stored = archive->openfile(u"/s");
  auto converted = archive->openfile(u"/c");
  auto& s = dynamic_cast<tdiraccessfilearchive&>(*stored);
  auto& c = dynamic_cast<tdiraccessfilearchive&>(*converted);
  EXPECT_EQ(s.archivestream, stream.get());
  EXPECT_EQ(std::vector<int32_t>({s.dataoffset, s.entrysize, s.storedsize}),
            std::vector<int32_t>({7, 30, 20}));
  // Stored bytes go straight from the archive stream to the caller, so neither a converter nor an
  // input buffer is made.
  EXPECT_FALSE(s.converter);
  EXPECT_FALSE(s.inbuf);
  EXPECT_EQ(s.accessmode, 2);
  EXPECT_EQ(std::vector<int32_t>({c.dataoffset, c.entrysize, c.storedsize}),
            std::vector<int32_t>({9, 40, 25}));
  EXPECT_TRUE(c.converter);
  EXPECT_TRUE(c.inbuf);
  EXPECT_TRUE(c.wholefile);
  EXPECT_TRUE(c.wholebuf);
}

TEST_F(filereader, initfailurestillgivesthefile) {
  convsettings.initresult = false;
  convsettings.stall = true;
  auto file = openone("some stored bytes", 1000, &tstretchclass);
  ASSERT_TRUE(file);
  // lasterror can be set although a file was returned, so a null result and lasterror are two
  // separate things to test. Reading such a file ends at once instead of failing.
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

// The archive has 1300 bytes and the entry starts at 100, so 1200 of the claimed 5000 exist. The
// position moves by the bytes received, not by those asked for.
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
    // The counts are taken after opening, so only work done by the reads and seeks below would
    // change them.
    int reads = stream->reads;
    size_t requests = convlog.rooms.size();
    char buffer[16];
    EXPECT_EQ(file->Read(buffer, 0), 0);
    EXPECT_EQ(file->Read(buffer, -5), 0);
    // Exactly at the end, beyond it, and the largest position. For the converted entry this also
    // shows that seeking past the end does not convert the data in between.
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
  // The stored size is 0, so these results can only come from the entry size and the current
  // position.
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
           // Results are held between 0 and INT_MAX: 40 - 41 gives 0, and INT_MAX + INT_MAX stays
           // INT_MAX instead of wrapping. Positions beyond the end are allowed, as 1000 + 100 =
           // 1100 shows, and an unknown origin such as 3 leaves the position at 40.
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
    // A seek of 0 from the current position reads the position back, which shows that the value
    // returned above was also the one kept.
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
    // Ten reads cover 40000 bytes, nine of 4096 and one of 3136, and the eleventh returns 0.
    EXPECT_EQ(result.counts.size(), 11u);
    // Stored bytes are fetched in blocks of 16384: 40000 = 16384 + 16384 + 7232. The converter is
    // told of the end once, after the last block, and the sequence is the same in both modes.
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
  // A streamed converter cannot go backwards, so it is reset and fed again from the first stored
  // block. The first 8192 bytes needed only one block, hence a single "in" before the reset.
  EXPECT_EQ(convlog.events, std::vector<std::string>({"in 16384", "reset", "in 16384"}));
  EXPECT_EQ(readall(*file, 4096).data, data.substr(4096)); // sequential again: no restart
  EXPECT_EQ(std::count(convlog.events.begin(), convlog.events.end(), "reset"), 1);
}

TEST_F(filereader, backwardseekinwholefilemodeconvertsnothing) {
  const std::string data = testbytes(40000, 4);
  auto file = openone(data, 40000, &tstretchclass, 2);
  EXPECT_EQ(readall(*file, 4096).data, data);
  size_t requests = convlog.rooms.size();
  // 40000 - 5000 = 35000. The whole entry was converted by the reads above and is kept in memory,
  // so going back asks nothing of the converter.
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
  // The skipped 100000 bytes are converted and dropped in pieces of at most 32768: 3 * 32768 +
  // 1696 = 100000. The request for 4096 is the read itself. One stored block of 16384 yields
  // 131072 bytes, so no request is split by a refill.
  EXPECT_EQ(convlog.rooms, std::vector<int32_t>({32768, 32768, 32768, 1696, 4096}));
}

TEST_F(filereader, wholefilemodelimit) {
  struct tcase {
    int32_t accessmode, size;
    bool whole;
  };
  // 104857600 is 100 * 1024 * 1024. An entry of exactly that size is still held whole, one byte
  // more is streamed, and modes other than 2 stream even small entries.
  for (const tcase& c : {tcase{2, 104857600, true}, tcase{2, 104857601, false},
                         tcase{1, 1000, false}, tcase{0, 1000, false}}) {
    SCOPED_TRACE(c.size);
    convlog = {};
    auto file = openone("ten bytes.", c.size, &tstretchclass, c.accessmode);
    auto& archivefile = dynamic_cast<tdiraccessfilearchive&>(*file);
    EXPECT_EQ(archivefile.wholefile, c.whole);
    EXPECT_EQ(archivefile.wholebuf != nullptr, c.whole);
    // The data end long before the size: only the bytes produced come out.
    EXPECT_EQ(readall(*file, 4096).data, "ten bytes.");
  }
}

TEST_F(filereader, damageddataraisesdataerror) {
  convsettings.damagedat = 5000;
  struct tcase {
    int32_t accessmode, readpos;
  };
  // Streamed, the first read ends at 4096 and succeeds; the second passes byte 5000 and raises,
  // leaving the position at 4096. In whole-file mode the first read converts everything, so it
  // raises before any byte is handed out and the position stays 0.
  for (const tcase& c : {tcase{0, 4096}, tcase{2, 0}}) {
    SCOPED_TRACE(c.accessmode);
    auto file = openone(testbytes(40000, 6), 40000, &tstretchclass, c.accessmode);
    std::string error = raised<Exception>([&] { readall(*file, 4096); });
    EXPECT_EQ(error, "data error");
    EXPECT_EQ(file->Seek(0, seekfromcurrent), c.readpos);
    // The error is lasting: a further, smaller read must raise it again instead of returning bytes
    // from behind the damage.
    EXPECT_EQ(raised<Exception>([&] { readsome(*file, 10); }), "data error");
  }
}

TEST_F(filereader, archivecutinsidestoredbytesofconvertedentry) {
  makearchive(std::string(100, 'a') + std::string(1200, 'b'));
  add(u"/f", 100, 40000, 40000, &tstretchclass);
  auto file = archive->openfile(u"/f");
  std::string error = raised<Exception>([&] { readsome(*file, 4096); });
  EXPECT_EQ(error, "did not read expected amount of bytes from source: 1200 16384");
  // The partial block of 1200 bytes is not counted as consumed. For a stored entry the same
  // shortage is just a short read; a converter cannot work from a block with missing bytes.
  EXPECT_EQ(dynamic_cast<tdiraccessfilearchive&>(*file).inputpos, 0);
  // The lock must be left on the way out of an exception too, or the next reader would wait for
  // good.
  EXPECT_EQ(locks.enters, locks.leaves);
}

TEST_F(filereader, readafterarchiveisgone) {
  for (tconversion conversion : {tconversion{nullptr}, &tstretchclass}) {
    auto file = openone("abcdef", 6, conversion);
    // Destroys the archive while a file is still open. The file has to notice this through what it
    // shares with the archive, without touching the archive itself.
    archive.reset();
    std::string error = raised<edirgone>([&] { readsome(*file, 4); });
    EXPECT_EQ(error, "diraccess object gone when trying to read");
    // Seeking only changes the file's own position, so it still works without the archive.
    EXPECT_EQ(file->Seek(2, seekfrombeginning), 2);
    // Destroying a file after its archive must work too; there is no list left to take it out of.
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
  // In the skipping cases the data run out before the wanted position is reached. The read then
  // gives nothing and the position stays where the seek put it, for example at 5000 with 100 bytes
  // of data.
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
  // Offset plus size passes the 32-bit range here, so the sum has to be formed in 64 bits or it
  // would wrap to a negative place.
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
  // The stream has 1000 bytes and the entry starts at 900, so 100 are left whatever size the table
  // claims.
  EXPECT_EQ(huge->Read(buffer, sizeof buffer), 100);
  huge->Seek(-5, seekfromend);
  // The position is INT_MAX - 5, and adding the offset 900 goes beyond 32 bits; the read must find
  // nothing there instead of wrapping back into the stream.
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
  // This stream is local while the archive is a fixture member, so the archive has to be destroyed
  // inside the test, before the stream goes out of scope.
  auto file = treadfilestream::open(scratch / "archive");
  archive = std::make_unique<trecordingarchive>();
  archive->stream = file.get();
  add(u"/f", 1000, 200000, 200000);
  add(u"/cut", 250000, 100000, 100000); // the archive ends 50000 bytes into it
  add(u"/packed", 1000, 200000, 200000, &tstretchclass);
  std::vector<char> buffer(4096);
  {
    toutputfile out(scratch / "out", buffer);
    auto stored = archive->openfile(u"/f");
    // The request is cut to what the entry has left: 200000 - 100 = 199900.
    EXPECT_EQ(stored->copyto(100, out, INT32_MAX), 199900);
    EXPECT_EQ(stored->copyto(200000, out, 10), 0);
    EXPECT_EQ(stored->copyto(-1, out, 10), 0);
    EXPECT_EQ(archive->openfile(u"/cut")->copyto(0, out, INT32_MAX), 50000);
    // A result of 0 does not mean the entry is empty: for converted data the caller has to fall
    // back on Read.
    EXPECT_EQ(archive->openfile(u"/packed")->copyto(0, out, INT32_MAX), 0);
    out.close();
    archive.reset();
    EXPECT_EQ(raised<edirgone>([&] { stored->copyto(0, out, 10); }),
              "diraccess object gone when trying to read");
  }
  // The entry starts at 1000 and the copy at 100 within it, hence 1100. The 50000 bytes of the cut
  // entry follow directly, and the calls that returned 0 left nothing in the output.
  EXPECT_EQ(readfile(scratch / "out"), bytes.substr(1100, 199900) + bytes.substr(250000));
}

// Read-ahead: a streamed entry read from its start in equal reads is converted ahead in large
// requests. Every call must give what the file's own steps give: the same bytes, the same short
// read, the same error at the same read, the same position afterwards.

// Calls on a file: reads of count until reads are done, with a seek before read seekat and a
// read of oddcount at read oddat.
struct tscript {
  int32_t count = 4096;
  int32_t reads = 100;
  // The value -1 means never, since reads are counted from 0.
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
      // The digest keeps each line short, so a mismatch over thousands of reads can still be read
      // in the failure output.
      log.push_back(std::to_string(got) + " #" +
                    std::to_string(std::hash<std::string>{}(buffer.substr(0, std::max(got, 0)))));
    } catch (const Exception& error) {
      // The script goes on after an error, so the calls that follow a failure are compared as
      // well.
      log.push_back("raised " + error.message());
    }
  }
  log.push_back("at " + std::to_string(file.Seek(0, seekfromcurrent)));
  return log;
}

tdiraccessfilearchive& asarchivefile(std::unique_ptr<tdiraccessfilebase>& file) {
  return dynamic_cast<tdiraccessfilearchive&>(*file);
}

// Plays a script on /f with read-ahead and without, comparing every call and the console;
// true when the run stayed ahead throughout.
bool playsame(tdiraccessarchive& archive, const tscript& script) {
  // Two file objects over the same entry, each with its own position and converter, so playing one
  // script does not disturb the other.
  auto direct = archive.openfile(u"/f");
  auto ahead = archive.openfile(u"/f");
  // A size of 0 turns read-ahead off, which makes this file the yardstick. It must be set before
  // the first read.
  asarchivefile(direct).readaheadsize = 0;
  // Guards the comparison itself: if the second file did not read ahead by default, both would run
  // the same steps and the test would prove nothing.
  EXPECT_EQ(asarchivefile(ahead).readaheadsize, readaheadblocksize);
  std::string directtext, aheadtext;
  console::tostring(&directtext);
  auto directlog = play(*direct, script);
  console::tostring(&aheadtext);
  auto aheadlog = play(*ahead, script);
  console::tostdout();
  EXPECT_EQ(aheadlog, directlog);
  EXPECT_EQ(aheadtext, directtext);
  // The read-ahead state is dropped once a file returns to its own steps, so a pointer still set
  // at the end means that this never happened.
  return asarchivefile(ahead).ahead != nullptr;
}

TEST_F(filereader, readaheadgiveswhatthefilesownstepsgive) {
  struct tcase {
    const char* what;
    int32_t stored, size; // stored bytes (copied by the test converter) and entry size
    int64_t damagedat;
    tscript script;
    bool staysahead;
    int32_t archivecut = 0; // bytes of stored data the archive lacks
    bool stall = false;
  };
  // Scripts list count, reads, seekat, seekto, oddat and oddcount in that order; {} makes 100
  // reads of 4096, which is 409600 bytes and so goes past every size here. The seek to 20480 comes
  // after five reads, 5 * 4096, and changes nothing. 200704 is 49 * 4096, so there the data stop
  // exactly between two reads.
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
    // Only the archive is shortened. The entry below keeps its full stored size, so the missing
    // bytes are met while reading.
    makearchive(testbytes(100, 9) + stored.substr(0, stored.size() - size_t(c.archivecut)));
    add(u"/f", 100, c.size, c.stored, &tstretchclass);
    EXPECT_EQ(playsame(*archive, c.script), c.staysahead);
  }
}

// Deflate data that end in a sync flush, followed by a block of the invalid type 3: damage
// right behind the last byte the data yield, which inflate finds even when it has no room left.
std::string deflatedthenbadblock(const std::string& data) {
  z_stream z{};
  // Negative window bits select raw deflate, without the zlib header and checksum.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A sync flush writes out all pending data and ends on a byte boundary without marking a last
  // block, so the byte added afterwards is read as the next block header.
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // The low three bits of 7 are all set: the first marks a final block and the other two give type
  // 3, which deflate does not define.
  return out + '\x07';
}

TEST_F(filereader, readaheadraisesdamagebehindareadsendatthesameread) {
  struct tcase {
    int32_t good, size; // bytes before the damage, entry size
  };
  // The good bytes end on a read boundary in all cases but the one with 200000: 163840 is 40 *
  // 4096, 131072 is 32 * 4096 and 135168 is 33 * 4096. The size lies beyond the damage, exactly at
  // it, or one read before it.
  for (const tcase& c : {tcase{163840, 168840}, tcase{131072, 136072}, tcase{135168, 140168},
                         tcase{200000, 205000}, tcase{163840, 163840}, tcase{163840, 159744}}) {
    SCOPED_TRACE(std::to_string(c.good) + " " + std::to_string(c.size));
    std::string packed = deflatedthenbadblock(testbytes(static_cast<size_t>(c.good), 12, true));
    makearchive(testbytes(100, 9) + packed);
    add(u"/f", 100, c.size, static_cast<int32_t>(packed.size()), &tzlib_inflateclass);
    // Whether the run stays ahead is left open here; only the equality of both logs, checked
    // inside, matters.
    playsame(*archive, {});
  }
}

// Real deflate data, whole and damaged in many ways, read in runs as a copy loop reads them.
TEST_F(filereader, readaheadmatchesdirectreadsonrandomdeflatedata) {
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distribution's results may differ between libraries.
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
    // Remainders 0 and 5 leave the data whole. Only cases 3 and 4 change the entry size, so it
    // disagrees with what the deflate data yield.
    switch (round % 6) {
    case 1: { // damaged bytes, from a few to a long stretch
      auto at = static_cast<size_t>(pick(0, packedsize - 1));
      // The stretch is at most a quarter of the packed data and is clipped at its end, since it
      // may start at the last byte.
      auto end = std::min(packed.size(), at + static_cast<size_t>(pick(1, packedsize / 4)));
      for (size_t i = at; i < end; ++i) {
        packed[i] = static_cast<char>(pick(0, 255));
      }
      break;
    }
    case 2: // cut
      // The entry added below takes its stored size from the shortened data, so the archive
      // delivers all it promises and the deflate stream itself ends too early.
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
    // The number of reads is enough even for the small count: a size of 140500 gives 143 reads of
    // 1000, of which 141 reach the end and two go past it.
    tscript script{round % 5 == 0 ? 1000 : 4096, size / 1000 + 3};
    if (round % 7 == 0) {
      script.seekat = pick(1, 30);
      script.seekto = pick(0, size);
    }
    bool staysahead = playsame(*archive, script);
    // Staying ahead is demanded only for whole data read without a seek. Elsewhere the outcome
    // depends on the random values, for instance on whether a seek lands where the run already
    // stands.
    if (round % 6 == 0 && script.seekat < 0) {
      EXPECT_TRUE(staysahead);
    }
  }
}

} // namespace
