// The library's face: the table as the archive holds it, exact lookup, reading plans, readers that
// read, seek and lend, errors with their reason, and one archive read from several threads.
#include <gtest/gtest.h>

#include <thread>

#include "pckx/pckx.h"
#include "platform/stream.h"
#include "tests/support/deflate.h"
#include "tests/support/pckwriter.h"

using namespace pckx;

namespace {

std::unique_ptr<tpckarchive> openbytes(const std::string& bytes) {
  return tpckarchive::open(std::make_unique<tmemorystream>(bytes));
}

// Everything a reader gives from its position, read in blocks of count.
std::string readall(tentryreader& reader, size_t count = 4096) {
  // A read of 0 ends the loop, so count must be above 0 or the result is empty. Errors raised by
  // the reader pass through to the caller.
  std::string all, block(count, '\0');
  while (size_t got = reader.read(block.data(), count)) {
    all.append(block, 0, got);
  }
  return all;
}

terrorkind kindofopen(const std::string& bytes) {
  try {
    openbytes(bytes);
  } catch (const tpckerror& error) {
    return error.kind();
  }
  ADD_FAILURE() << "opened";
  // Reached only after the failure is recorded; the value just satisfies the return type.
  return terrorkind::io;
}

} // namespace

TEST(pckx, theTableIsGivenAsStored) {
  // A lone E9 before a full stop is not valid UTF-8. The entry is therefore expected as
  // windows1252, with the name converted to C3 A9 and the stored bytes kept in rawname.
  std::string legacy = "caf\xE9.txt";
  std::string bytes = writepck({pckfile("Docs/a.txt", "A"),
                                pckfile("docs/b.txt", "B", 1),
                                pckfile("a.txt", "first"),
                                pckfile("a.txt", "second"),
                                {"minus", "x", 0, -5},
                                pckfile(legacy, "legacy"),
                                pckfile("odd", "?", 7)});
  std::unique_ptr<tpckarchive> archive = openbytes(bytes);
  const std::vector<tentry>& entries = archive->entries();
  // Stops the test on a wrong count, because the loop below indexes expected by the same number.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(archive->layoutbytes(), 20);
  struct {
    std::string name;
    tmethod method;
    tnameencoding encoding;
    int32_t size;
  } expected[] = {
      {"Docs/a.txt", tmethod::stored, tnameencoding::utf8, 1},
      {"docs/b.txt", tmethod::deflate, tnameencoding::utf8, 1},
      {"a.txt", tmethod::stored, tnameencoding::utf8, 5},
      {"a.txt", tmethod::stored, tnameencoding::utf8, 6},
      {"minus", tmethod::stored, tnameencoding::utf8, -5},
      {"caf\xC3\xA9.txt", tmethod::stored, tnameencoding::windows1252, 6},
      {"odd", tmethod::unsupported, tnameencoding::utf8, 1},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].index, static_cast<int32_t>(i));
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].method, expected[i].method);
    EXPECT_EQ(entries[i].encoding, expected[i].encoding);
    EXPECT_EQ(entries[i].size, expected[i].size);
  }
  EXPECT_EQ(entries[5].rawname, legacy);
  EXPECT_EQ(entries[6].methodcode, 7);
  // Exact and case-sensitive; of repeated names the first.
  EXPECT_EQ(archive->find("docs/b.txt"), 1);
  EXPECT_EQ(archive->find("a.txt"), 2);
  EXPECT_EQ(archive->find("DOCS/B.TXT"), std::nullopt);
  EXPECT_EQ(archive->find("caf\xC3\xA9.txt"), 5);
  // The name "a.txt" leads to entry 2, so its second holder is reached by index alone.
  EXPECT_EQ(readall(*archive->openentry(3)), "second");
  EXPECT_EQ(readall(*archive->openentry(1)), "B");
}

TEST(pckx, openingRaisesWithTheKindOfFault) {
  std::string good = writepck({pckfile("a", "x")});
  std::string longname = good;
  // Read low byte first, FF 7F is 0x7FFF, or 32767.
  longname[136 + 12] = static_cast<char>(0xFF); // name length 255 + ... > 1000
  longname[136 + 13] = static_cast<char>(0x7F);
  EXPECT_EQ(kindofopen("no archive"), terrorkind::notpck);
  EXPECT_EQ(kindofopen(longname), terrorkind::badtable);
  EXPECT_EQ(kindofopen(good.substr(0, good.size() - 2)), terrorkind::badtable); // name cut
  try {
    tpckarchive::open("/nonexistent/a.pck");
    ADD_FAILURE();
  } catch (const tpckerror& error) {
    EXPECT_EQ(error.kind(), terrorkind::io);
  }
}

TEST(pckx, readersReadSeekAndFailWithTheirReason) {
  std::string text = testbytes(300000, 5, true);
  std::string damaged = rawdeflate(text);
  // The low three bits of the first byte are the last-block flag and the two-bit block type; all
  // ones give type 3, which deflate reserves.
  damaged[0] = static_cast<char>(0xFF); // a block type that does not exist
  // The order matters, as the checks below go by index 0 to 4. "short" carries 10000000, far
  // beyond its data, to bring about the truncated error.
  std::unique_ptr<tpckarchive> archive =
      openbytes(writepck({pckfile("stored", text),
                          pckfile("deflated", text, 1),
                          {"damaged", "", 1, 5000, {}, {}, {}, damaged},
                          {"short", text, 1, {}, 10000000},
                          pckfile("odd", "?", 7)}));
  EXPECT_EQ(archive->plan(0).kind, treadingplan::stored);
  EXPECT_EQ(archive->plan(1).kind, treadingplan::streamed);
  EXPECT_GT(archive->plan(1).readahead, 0);
  EXPECT_EQ(archive->plan(4).kind, treadingplan::none);
  for (int32_t index : {0, 1}) {
    SCOPED_TRACE(index);
    std::unique_ptr<tentryreader> reader = archive->openentry(index);
    EXPECT_EQ(reader->size(), static_cast<int64_t>(text.size()));
    EXPECT_EQ(readall(*reader, 1000), text);
    // Backward, then forward past what was read, then to the end.
    for (int64_t position : {int64_t{7}, int64_t{250000}, int64_t{123}, int64_t{300000}}) {
      EXPECT_EQ(reader->seek(position), position);
      EXPECT_EQ(reader->tell(), position);
      std::string block(5000, '\0');
      size_t got = reader->read(block.data(), block.size());
      EXPECT_EQ(block.substr(0, got), text.substr(static_cast<size_t>(position), 5000));
    }
    // Positions outside the entry are brought to its nearest end: -5 gives 0 and 1 << 30 gives
    // 300000.
    EXPECT_EQ(reader->seek(-5), 0);
    EXPECT_EQ(reader->seek(1 << 30), static_cast<int64_t>(text.size()));
  }
  struct {
    int32_t index;
    terrorkind kind;
    std::string reason; // how it begins
  } failures[] = {
      {2, terrorkind::damaged, "invalid block type"},
      {3, terrorkind::truncated, "the archive ends inside the entry's stored data (read "},
      {4, terrorkind::unsupported, "unsupported"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.index);
    // Opening and reading share the try, so the error may come from either step.
    try {
      readall(*archive->openentry(f.index));
      ADD_FAILURE() << "read to the end";
    } catch (const tpckerror& error) {
      EXPECT_EQ(error.kind(), f.kind);
      // With a start of 0, rfind can match only at the beginning, which makes this a prefix test;
      // the rest of the reason may vary.
      EXPECT_EQ(error.reason().rfind(f.reason, 0), 0u) << error.reason();
    }
  }
  // There are five entries, so 5 is the first index past the end. It raises a standard exception,
  // not a tpckerror.
  EXPECT_THROW(archive->openentry(5), std::out_of_range);
}

TEST(pckx, lentBytesAreTheReadBytesAndReadersOutliveTheArchive) {
  std::string text = testbytes(400000, 9, true);
  std::unique_ptr<tpckarchive> archive = openbytes(writepck({pckfile("d", text, 1)}));
  std::unique_ptr<tentryreader> reader = archive->openentry(0);
  // Dropped before the first read, so the reader has to keep alive whatever it still needs.
  archive.reset();
  std::string all;
  std::vector<tlent> held; // every hold kept until the end
  for (;;) {
    tlent lent;
    // A successful lend must also move the position on, since the loop appends the bytes and asks
    // again without seeking. When nothing is lent, a plain read takes the next block.
    if (reader->lend(4096, lent)) {
      all.append(reinterpret_cast<const char*>(lent.data), lent.count);
      held.push_back(std::move(lent));
      continue;
    }
    std::string block(4096, '\0');
    size_t got = reader->read(block.data(), block.size());
    all.append(block, 0, got);
    // A short read is taken as the end, so read has to fill the block whenever enough bytes
    // remain.
    if (got < block.size()) {
      break;
    }
  }
  // Without this the test would pass on plain reads alone.
  EXPECT_FALSE(held.empty());
  EXPECT_EQ(all, text);
}

// One archive, a reader per thread; run under ThreadSanitizer in CI.
TEST(pckx, severalThreadsReadOneArchive) {
  std::vector<pckentry> entries;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < 8; ++i) {
    texts.push_back(testbytes(150000 + i * 1000, i, i % 2 == 0));
    // Entries 0, 3 and 6 are stored and the others deflated, so the threads use both kinds of
    // reader.
    entries.push_back(pckfile("f" + std::to_string(i), texts.back(), i % 3 == 0 ? 0 : 1));
  }
  std::unique_ptr<tpckarchive> archive = openbytes(writepck(entries));
  // Sixteen threads share eight entries, so threads t and t + 8 read the same one. The vector has
  // its full size beforehand and each thread writes only its own element, so no lock is needed.
  std::vector<std::string> got(16);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    // t is copied because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      auto index = static_cast<int32_t>(t % texts.size());
      EXPECT_EQ(archive->find("f" + std::to_string(index)), index);
      // Block sizes run from 1000 to 5500, so two readers of one entry advance in different steps.
      got[t] = readall(*archive->openentry(index), 1000 + t * 300);
    });
  }
  // All threads must finish before got is read below and before the locals they refer to go away.
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (size_t t = 0; t < got.size(); ++t) {
    EXPECT_EQ(got[t], texts[t % texts.size()]) << t;
  }
}
