// Pieces of a file mapped for comparing: what the file holds now and no more, nothing for what is
// not a regular file, and a comparison that outlives the shortening of its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/inputfile.h"
#include "platform/mappedfile.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

using namespace pckx;

namespace {

std::shared_ptr<tinputfile> openfile(const std::string& path) {
  tsyserror error;
  std::shared_ptr<tinputfile> file = tinputfile::open(path, error);
  EXPECT_TRUE(file) << path << ": " << error.text();
  return file;
}

TEST(mappedpiece, holdswhatthefileholdsnow) {
  tscratch scratch;
  const std::string bytes = testbytes(200000, 3);
  writefile(scratch / "f", bytes);
  writefile(scratch / "empty", "");
  std::shared_ptr<tinputfile> file = openfile(scratch / "f");
  std::shared_ptr<tinputfile> empty = openfile(scratch / "empty");
  struct tcase {
    int64_t start, count, size; // size 0: nothing mapped
  };
  const tcase cases[] = {
      {0, 200000, 200000},
      {1, 10, 10},
      {70001, 100000, 100000},
      {199999, 5, 1},
      {150000, INT64_MAX, 50000},
      {200000, 1, 0},
      {300000, 1, 0},
      {0, 0, 0},
      {-1, 5, 0},
  };
  for (const tcase& c : cases) {
    std::unique_ptr<tmappedpiece> piece = tmappedpiece::map(file->handle(), c.start, c.count);
    ASSERT_EQ(piece != nullptr, c.size > 0) << c.start << " " << c.count;
    if (!piece) {
      continue;
    }
    EXPECT_EQ(piece->size(), c.size);
    const auto* at = reinterpret_cast<const char*>(piece->at(c.start));
    EXPECT_EQ(std::string(at, static_cast<size_t>(c.size)),
              bytes.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.size)));
    // Let go and touched again, the bytes are the same.
    piece->release(c.start, c.size);
    EXPECT_EQ(std::string(at, static_cast<size_t>(c.size)),
              bytes.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.size)));
  }
  EXPECT_EQ(tmappedpiece::map(empty->handle(), 0, 1), nullptr);
}

TEST(mappedpiece, nothingforwhatisnoregularfile) {
  tscratch scratch;
  std::filesystem::create_directory(scratch / "d");
  tsyserror error;
  for (const std::string& path : {scratch / "d", std::string("/dev/zero")}) {
    std::shared_ptr<tinputfile> file = tinputfile::open(path, error);
    if (file) {
      EXPECT_EQ(tmappedpiece::map(file->handle(), 0, 4096), nullptr) << path;
    }
  }
}

// A file shortened under its mapping: where the system lets it be shortened, the comparison of
// the pages gone says so instead of ending the process.
TEST(mappedpiece, comparisonofafileshortenedunderit) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's memcmp does not let the fault reach the program's handler";
#endif
  tscratch scratch;
  const std::string bytes = testbytes(1 << 20, 5);
  writefile(scratch / "f", bytes);
  std::shared_ptr<tinputfile> file = openfile(scratch / "f");
  std::unique_ptr<tmappedpiece> piece = tmappedpiece::map(file->handle(), 0, 1 << 20);
  ASSERT_TRUE(piece);
  const unsigned char* at = piece->at(0);
  const auto* expected = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_EQ(samemapped(at, expected, bytes.size()), tmappedsame::same);
  std::string other = bytes;
  other[700000] ^= 1;
  EXPECT_EQ(samemapped(at, reinterpret_cast<const unsigned char*>(other.data()), bytes.size()),
            tmappedsame::different);
  bool shortened = true;
  try {
    std::filesystem::resize_file(scratch / "f", 4096);
  } catch (const std::filesystem::filesystem_error&) {
    shortened = false; // Windows refuses to shorten a mapped file
  }
  piece->release(0, 1 << 20);
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(samemapped(at, expected, bytes.size()),
              shortened ? tmappedsame::gone : tmappedsame::same);
    EXPECT_EQ(samemapped(at, expected, 4096), tmappedsame::same);
  }
}

} // namespace
