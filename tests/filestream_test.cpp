// The archive read stream, which keeps a window of its file, against the file's bytes; and
// output files whose writes collect in a buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

using namespace pckx;

namespace {

constexpr int64_t window = treadfilestream::windowsize;

// What a read of count bytes at position gives from bytes.
std::string expectedat(const std::string& bytes, int64_t position, int64_t count) {
  auto size = static_cast<int64_t>(bytes.size());
  if (position >= size) {
    return "";
  }
  return bytes.substr(static_cast<size_t>(position),
                      static_cast<size_t>(std::min(count, size - position)));
}

std::string readof(tstream& stream, int32_t count) {
  std::string buffer(static_cast<size_t>(count), '\0');
  buffer.resize(static_cast<size_t>(stream.Read(buffer.data(), count)));
  return buffer;
}

std::string readatof(tstream& stream, int64_t position, int32_t count) {
  std::string buffer(static_cast<size_t>(count), '\0');
  buffer.resize(static_cast<size_t>(stream.readat(position, buffer.data(), count)));
  return buffer;
}

// Random mixes of reads from the stream's position (small ones as a table is read, and ones of
// a window and more), seeks from every origin, and readat calls alone and in runs that continue
// one another, across window boundaries and the end of the file.
TEST(readfilestream, randommixesofcallsgivethefilesbytes) {
  tscratch scratch;
  const std::string bytes = testbytes(static_cast<size_t>(3 * window + 12345), 7);
  writefile(scratch / "archive", bytes);
  const auto size = static_cast<int64_t>(bytes.size());
  std::unique_ptr<treadfilestream> stream = treadfilestream::open(scratch / "archive");
  ASSERT_TRUE(stream);

  std::mt19937 random(11);
  auto below = [&](int64_t bound) { return static_cast<int64_t>(random() % bound); };
  const std::vector<int64_t> counts = {0, 1, 4, 20, 4096, window - 1, window, window + 5000};
  int64_t position = 0;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    switch (below(4)) {
    case 0: {
      int64_t count =
          below(3) ? counts[static_cast<size_t>(below(5))] : counts[static_cast<size_t>(below(8))];
      std::string expected = expectedat(bytes, position, count);
      ASSERT_EQ(readof(*stream, static_cast<int32_t>(count)), expected);
      position += static_cast<int64_t>(expected.size());
      break;
    }
    case 1: {
      auto origin = static_cast<uint16_t>(below(3));
      int64_t base = origin == 0 ? 0 : origin == 1 ? position : size;
      int64_t target = below(size + 100);
      ASSERT_EQ(stream->Seek(static_cast<int32_t>(target - base), origin), target);
      position = target;
      break;
    }
    default: {
      int64_t at = below(size + 10);
      int64_t runs = below(3) ? 1 : 1 + below(400);
      for (int64_t run = 0; run < runs; ++run) {
        int64_t count = below(2) ? 4096 : below(20000);
        ASSERT_EQ(readatof(*stream, at, static_cast<int32_t>(count)), expectedat(bytes, at, count));
        at += count;
      }
    }
    }
    ASSERT_EQ(stream->Seek(0, seekfromcurrent), position); // readat leaves the position alone
  }
  EXPECT_THROW(stream->Seek(-1, seekfrombeginning), EInOutError);
  EXPECT_FALSE(treadfilestream::open(scratch / "missing"));
}

// Writes land in order, through the buffer and past it, on flush and on close; a failure to
// store them surfaces from the call that hands them to the system.
TEST(outputfile, buffereddatareachthefileinorder) {
  tscratch scratch;
  std::vector<char> buffer(10000);
  const std::string bytes = testbytes(100000, 3);
  {
    toutputfile out(scratch / "f", buffer);
    size_t at = 0;
    for (size_t count : {1, 4096, 4096, 9000, 10000, 30000, 3}) {
      out.write(bytes.data() + at, static_cast<int32_t>(count));
      at += count;
    }
    for (size_t count : {4096, 4096, 4096}) { // placed straight into the buffer
      char* room = out.room(count);
      std::copy_n(bytes.data() + at, count, room);
      out.commit(count);
      at += count;
    }
    out.room(4096)[0] = 'Z'; // placed but not taken
    out.flush();
    EXPECT_EQ(readfile(scratch / "f"), bytes.substr(0, at));
    out.write(bytes.data() + at, 7);
    out.close();
    EXPECT_EQ(readfile(scratch / "f"), bytes.substr(0, at + 7));
  }
  std::filesystem::create_symlink("/dev/full", scratch / "full");
  toutputfile full(scratch / "full", buffer);
  full.write(bytes.data(), 4096); // held in the buffer
  try {
    full.close();
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.code(), ioerrordiskfull);
  }
}

// Copies inside the system land behind what the buffer held, stop where the source ends, and
// leave the output file ready for more writes; a target the system cannot copy to copies nothing.
TEST(outputfile, copiesfromthearchivestreambehindbuffereddata) {
  tscratch scratch;
  const std::string bytes = testbytes(300000, 4);
  writefile(scratch / "source", bytes);
  auto source = treadfilestream::open(scratch / "source");
  std::vector<char> buffer(10000);
  {
    toutputfile out(scratch / "f", buffer);
    out.write("head", 4);
    EXPECT_EQ(source->copyto(1000, out, 200000), 200000);
    EXPECT_EQ(source->copyto(250000, out, 100000), 50000); // the source ends
    EXPECT_EQ(source->copyto(400000, out, 10), 0);
    EXPECT_EQ(source->copyto(-5, out, 10), 0);
    out.write("tail", 4);
    out.close();
  }
  EXPECT_EQ(readfile(scratch / "f"),
            "head" + bytes.substr(1000, 200000) + bytes.substr(250000) + "tail");
  EXPECT_EQ(readof(*source, 10), bytes.substr(0, 10)); // the stream's position did not move

  std::filesystem::create_symlink("/dev/null", scratch / "null");
  toutputfile null(scratch / "null", buffer);
  EXPECT_EQ(source->copyto(0, null, 1000), 0);
  tmemorystream memory(bytes);
  toutputfile other(scratch / "g", buffer);
  EXPECT_EQ(memory.copyto(0, other, 1000), 0);
}

} // namespace
