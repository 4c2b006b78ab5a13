// The inflate converter: raw deflate (and zlib) data from several encoders, driven as the reader
// drives it, reset, damaged data and the life of the zlib state.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "inflate/zlib_inflate.h"
#include "tests/support/consoletext.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

using namespace pckx;

namespace {

// Drives the converter the way the archive reader does: the next block only when it has no
// input left, output asked for in requests of room bytes, until the input is used up or the
// converter reports damaged data.
std::string drain(tzlib_inflate& inflater, const std::string& input, size_t blocksize,
                  int32_t room) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(room));
  size_t next = 0;
  const int32_t errortype = inflater.errortype;
  int stalled = 0;
  for (;;) {
    if (!inflater.hasinput()) {
      if (next == input.size()) {
        break;
      }
      size_t length = std::min(blocksize, input.size() - next);
      inflater.setinput(input.data() + next, static_cast<int32_t>(length));
      next += length;
    }
    int32_t count = inflater.getoutput(buffer.data(), room);
    if (count < 0 || count > room) {
      ADD_FAILURE() << "count " << count << " for room " << room;
      break;
    }
    // Output stops only where the converter asks for input, else the reader would spin.
    stalled = count == 0 && inflater.hasinput() ? stalled + 1 : 0;
    if (stalled > 1) {
      ADD_FAILURE() << "no output, yet no request for input";
      break;
    }
    out.append(buffer.data(), static_cast<size_t>(count));
    if (inflater.errortype != errortype) {
      break;
    }
  }
  return out;
}

std::string testdata(const std::string& name) {
  return readfile(std::string(TESTDATA_DIR) + "/" + name);
}

// Text and random bytes, longer than the 32 KiB window and than one stored block.
std::string mixeddata() {
  return testbytes(70000, 5, true) + testbytes(20000, 6) + testbytes(9000, 7, true);
}

struct tencoded {
  std::string name;
  std::string compressed;
  std::string expected;
};

std::vector<tencoded> encodedstreams() {
  std::string data = mixeddata();
  std::vector<tencoded> streams;
  for (int level : {0, 1, 6, 9}) {
    streams.push_back({"zlib level " + std::to_string(level), rawdeflate(data, level), data});
  }
  streams.push_back(
      {"gzip -9", testdata("taggedlines.gzip9.deflate"), testdata("taggedlines.txt")});
  return streams;
}

TEST(zlib_inflate, decodesstreamsofseveralencodersinanyblockandrequestsizes) {
  const std::vector<tencoded> streams = encodedstreams();
  const std::pair<size_t, int32_t> drives[] = {
      {SIZE_MAX, 4096}, {1, 4096}, {7, 4096}, {16384, 4096}, {SIZE_MAX, 1}, {7, 7}, {16384, 65536},
  };
  tconsolecapture capture;
  for (const tencoded& stream : streams) {
    for (const auto& [blocksize, room] : drives) {
      SCOPED_TRACE(stream.name + ", blocks of " + std::to_string(blocksize) + ", room " +
                   std::to_string(room));
      tzlib_inflate inflater;
      ASSERT_TRUE(inflater.init());
      EXPECT_EQ(drain(inflater, stream.compressed, blocksize, room), stream.expected);
      EXPECT_EQ(inflater.errortype, 0);
    }
  }
  EXPECT_EQ(capture.text, "");
}

TEST(zlib_inflate, drainsthe10000byteexamplein4096byterequests) {
  const std::string data = testbytes(10000, 1, true);
  const std::string compressed = rawdeflate(data);
  tzlib_inflate inflater;
  ASSERT_TRUE(inflater.init());
  EXPECT_FALSE(inflater.hasinput());
  inflater.setinput(compressed.data(), static_cast<int32_t>(compressed.size()));
  EXPECT_TRUE(inflater.hasinput());

  const std::pair<int32_t, bool> expected[] = {
      {4096, true}, {4096, true}, {1808, false}, {0, false}, {0, false},
  };
  std::string out;
  std::vector<char> buffer(4096);
  for (const auto& [count, hasinput] : expected) {
    int32_t got = inflater.getoutput(buffer.data(), 4096);
    EXPECT_EQ(got, count);
    EXPECT_EQ(inflater.hasinput(), hasinput);
    out.append(buffer.data(), static_cast<size_t>(std::max(got, 0)));
  }
  EXPECT_EQ(out, data);
}

TEST(zlib_inflate, resetstartsoverwiththesameinput) {
  const std::string data = mixeddata();
  const std::string compressed = rawdeflate(data);
  tzlib_inflate inflater;
  ASSERT_TRUE(inflater.init());
  std::vector<char> buffer(4096);
  inflater.setinput(compressed.data(), 1000);
  EXPECT_GT(inflater.getoutput(buffer.data(), 4096), 0);

  inflater.reset(); // midway
  EXPECT_FALSE(inflater.hasinput());
  EXPECT_EQ(drain(inflater, compressed, 16384, 4096), data);
  inflater.reset(); // after the end of the data
  EXPECT_FALSE(inflater.hasinput());
  EXPECT_EQ(drain(inflater, compressed, 7, 4096), data);
}

TEST(zlib_inflate, lengthsandroomsofzeroorlessareharmless) {
  const std::string data = testbytes(10000, 2, true);
  const std::string compressed = rawdeflate(data);
  const char other[] = "not deflate data";
  tzlib_inflate inflater;
  ASSERT_TRUE(inflater.init());
  inflater.setinput(compressed.data(), 0);
  EXPECT_FALSE(inflater.hasinput());
  inflater.setinput(compressed.data(), -1);
  EXPECT_FALSE(inflater.hasinput());

  // A block of no bytes neither replaces nor drops the block being read.
  inflater.setinput(compressed.data(), static_cast<int32_t>(compressed.size()));
  inflater.setinput(other, 0);
  // Nor does a request for no room or less write anything or lose input.
  std::vector<char> buffer(data.size());
  for (int32_t room : {0, -1, INT32_MIN}) {
    EXPECT_EQ(inflater.getoutput(buffer.data(), room), 0);
  }
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }));
  EXPECT_EQ(inflater.getoutput(buffer.data(), static_cast<int32_t>(buffer.size())),
            static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), data);
}

TEST(zlib_inflate, zlibheaderreadszlibdata) {
  const std::string data = testbytes(10000, 3, true);
  std::string compressed(compressBound(static_cast<uLong>(data.size())), '\0');
  auto length = static_cast<uLongf>(compressed.size());
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(compressed.data()), &length,
                     reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size())),
            Z_OK);
  compressed.resize(length);
  tzlib_inflate inflater;
  inflater.zlibheader = true;
  ASSERT_TRUE(inflater.init());
  EXPECT_EQ(drain(inflater, compressed, 16384, 4096), data);
  EXPECT_EQ(inflater.errortype, 0);
}

struct tdamaged {
  const char* name;
  std::string input;
  std::string output; // what comes out before the damage
  std::string message;
};

TEST(zlib_inflate, damageddatagiveserrortypeandzlibsmessage) {
  // 0x07: the last block, of type 3. 0x01: the last block, stored, its length not matched by
  // the complement. A stored block "hello" that is not the last, then a block of type 3.
  const tdamaged cases[] = {
      {"block type 3", std::string("\x07", 1), "", "invalid block type"},
      {"stored lengths", std::string("\x01\x05\x00\x00\x00", 5), "",
       "invalid stored block lengths"},
      {"after output", std::string("\x00\x05\x00\xfa\xffhello\x07", 11), "hello",
       "invalid block type"},
  };
  for (const tdamaged& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    tconsolecapture capture;
    tzlib_inflate inflater;
    ASSERT_TRUE(inflater.init());
    EXPECT_EQ(drain(inflater, damaged.input, SIZE_MAX, 4096), damaged.output);
    EXPECT_EQ(inflater.errortype, conversiondataerror);
    EXPECT_EQ(inflater.errorstring(), "data error");
    EXPECT_FALSE(inflater.hasinput());
    EXPECT_EQ(capture.text, damaged.message + "\r\n");

    // inflate stays in its error state: the next request reports the damage again.
    char buffer[16];
    EXPECT_EQ(inflater.getoutput(buffer, sizeof buffer), 0);
    EXPECT_EQ(capture.text, damaged.message + "\r\n" + damaged.message + "\r\n");
  }
}

TEST(zlib_inflate, resetleavesthedataerrorstate) {
  const std::string data = testbytes(10000, 4, true);
  tconsolecapture capture;
  tzlib_inflate inflater;
  ASSERT_TRUE(inflater.init());
  EXPECT_EQ(drain(inflater, std::string("\x07", 1), SIZE_MAX, 4096), "");
  inflater.reset();
  EXPECT_EQ(drain(inflater, rawdeflate(data), 16384, 4096), data);
  EXPECT_EQ(capture.text, "invalid block type\r\n");
  // The converter keeps reporting what it found once.
  EXPECT_EQ(inflater.errortype, conversiondataerror);
}

TEST(zlib_inflate, aninstancewithoutinitwritesnothingandneedsnocleanup) {
  const std::string compressed = rawdeflate(testbytes(1000, 5, true));
  std::unique_ptr<tstreamconversion> made = tzlib_inflateclass.create();
  char buffer[64] = {};
  made->setinput(compressed.data(), static_cast<int32_t>(compressed.size()));
  EXPECT_EQ(made->getoutput(buffer, sizeof buffer), 0);
  EXPECT_FALSE(made->hasinput());
  EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](char c) { return c == 0; }));
  made->reset();
  made->done();
  made.reset();

  tzlib_inflate untouched; // destroyed without any call
}

TEST(zlib_inflate, doneendsinflateonce) {
  tzlib_inflate inflater;
  ASSERT_TRUE(inflater.init());
  EXPECT_TRUE(inflater.initialised);
  inflater.done();
  EXPECT_FALSE(inflater.initialised);
  EXPECT_EQ(inflater.zstream.state, nullptr);
  inflater.done();
  char buffer[16];
  EXPECT_EQ(inflater.getoutput(buffer, sizeof buffer), 0);
} // the destructor's done finds nothing left to end

} // namespace
