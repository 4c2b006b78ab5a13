// Converting ahead: entries opened through a prefetcher must read exactly as entries opened
// straight from the archive (the same counts, bytes, errors at the same reads, no console text),
// whatever the order files are opened in, how far each is read and how little the budget holds.
// Reads made by lending must give the same, and lent bytes must stay as they were while held.
// Discards must give the counts and errors of reads, whether the entries were checked ahead,
// made ahead or neither, and reads of entries checked ahead must still give their bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "inflate/zlib_inflate.h"
#include "reading/entryreader.h"
#include "reading/prefetch.h"
#include "tests/support/consoletext.h"
#include "tests/support/deflate.h"
#include "tests/support/pckwriter.h"
#include "tests/support/readerarchive.h"

using namespace pckx;

namespace {

class prefetch : public treaderarchive {
protected:
  std::vector<std::u16string> makeentries(std::mt19937& rng);
};

// One file opened and read: its name, the read size, how many reads at most, and whether its
// bytes are looked at (else only their count is logged, and the reads may be discards).
struct tvisit {
  std::u16string name;
  int32_t count = 4096;
  int32_t reads = 1 << 20;
  bool counted = false;
};

// Every read's count and bytes, or the error raised, file after file, and the console text.
struct tlog {
  std::vector<std::string> calls;
  std::string console;
};

// Where a lent read's bytes go in the log, once every file has been read.
struct theld {
  size_t call;
  tlent lent;
};

using topener = std::function<std::unique_ptr<tentryreader>(const std::u16string&)>;

// lending: each read is first offered to the file's lend, as the copy loop does for a second
// thread, and every hold is kept until all files have been read, so that no block a hold is on
// may be made again meanwhile. discarding: the reads of counted visits are discards.
tlog play(const std::vector<tvisit>& visits, const topener& open, bool lending = false,
          bool discarding = false) {
  tlog log;
  std::vector<theld> held;
  tconsolecapture capture;
  for (const tvisit& visit : visits) {
    std::unique_ptr<tentryreader> reader = open(visit.name);
    if (!reader) {
      log.calls.push_back("not opened");
      continue;
    }
    const auto count = static_cast<size_t>(visit.count);
    std::string buffer(count, '\0');
    for (int32_t read = 0; read < visit.reads; ++read) {
      try {
        if (visit.counted) {
          size_t got = discarding ? reader->discard(count) : reader->read(buffer.data(), count);
          log.calls.push_back(std::to_string(got));
          if (got < count) {
            break;
          }
          continue;
        }
        tlent lent;
        if (lending && reader->lend(count, lent)) {
          log.calls.emplace_back();
          held.push_back({log.calls.size() - 1, std::move(lent)});
          if (held.back().lent.count < count) {
            break;
          }
          continue;
        }
        size_t got = reader->read(buffer.data(), count);
        log.calls.push_back(std::to_string(got) + " " + buffer.substr(0, got));
        if (got < count) {
          break;
        }
      } catch (const tpckerror& error) {
        log.calls.push_back("raised " + error.reason());
        break;
      }
    }
  }
  for (const theld& entry : held) {
    log.calls[entry.call] =
        std::to_string(entry.lent.count) + " " +
        std::string(reinterpret_cast<const char*>(entry.lent.data), size_t(entry.lent.count));
  }
  log.console = capture.text;
  return log;
}

} // namespace

// Entries of every kind behind one another: deflated files above and below the read-ahead's
// size, damaged, cut or listed longer and shorter than their data, stored, unsupported.
std::vector<std::u16string> prefetch::makeentries(std::mt19937& rng) {
  struct tplanned {
    std::u16string name;
    int32_t offset, size, storedsize;
    tconversion conversion;
  };
  std::vector<tplanned> rows;
  std::string bytes = testbytes(100, 9);
  for (int index = 0; index < 14; ++index) {
    std::string data = testbytes(static_cast<size_t>(rng() % 400000), uint32_t(rng()), rng() % 2);
    std::string stored = rawdeflate(data, 1 + int(rng() % 9));
    auto size = static_cast<int32_t>(data.size());
    tconversion conversion = &tzlib_inflateclass;
    switch (rng() % 9) {
    case 0:
      if (!stored.empty()) {
        stored[rng() % stored.size()] ^= char(1 + rng() % 255);
      }
      break;
    case 1:
      stored.resize(rng() % (stored.size() + 1));
      break;
    case 2:
      size += int32_t(rng() % 9000);
      break;
    case 3:
      size -= std::min(size, int32_t(rng() % 9000));
      break;
    case 4:
      stored = data;
      conversion = nullptr;
      break;
    case 5:
      conversion = &conversionunsupported;
      break;
    default:
      break;
    }
    std::u16string name = u"/f" + std::u16string(1, char16_t(u'a' + index));
    rows.push_back({name, static_cast<int32_t>(bytes.size()), size,
                    static_cast<int32_t>(stored.size()), conversion});
    bytes += stored;
  }
  makearchive(bytes);
  std::vector<std::u16string> names;
  for (const tplanned& row : rows) {
    add(row.name, row.offset, row.size, row.storedsize, row.conversion);
    names.push_back(row.name);
  }
  return names;
}

TEST_F(prefetch, randomOpeningsReadAsStraightOpenings) { // and, every other round, by lending
  std::mt19937 rng(20261217);
  for (int round = 0; round < 36; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::u16string> names = makeentries(rng);
    archive->lock->sync.reset(); // the prefetcher's own mutex; the counting one is not shared
    archive->ensureloaded();
    std::vector<tvisit> visits;
    for (size_t index = 0; index < names.size(); ++index) {
      if (round % 3 == 1 && rng() % 4 == 0) {
        continue; // passed over
      }
      tvisit visit{names[index]};
      if (round % 3 == 2) { // out of order, partly read, reads of other sizes
        visit.name = names[rng() % names.size()];
        visit.reads = rng() % 2 ? int32_t(rng() % 40) : visit.reads;
        visit.count = rng() % 5 == 0 ? 1000 : 4096;
      }
      // Rounds that check ahead mostly discard; the others now and then.
      visit.counted = round % 4 >= 2 ? rng() % 4 != 0 : rng() % 4 == 0;
      visits.push_back(visit);
    }
    auto straightopen = [&](const std::u16string& name) -> std::unique_ptr<tentryreader> {
      int32_t index = archive->resolve(name);
      bool started = true;
      return index < 0 ? nullptr : archive->openreader(index, started);
    };
    tlog straight = play(visits, straightopen);
    tlog straightdiscards = play(visits, straightopen, false, true);
    EXPECT_EQ(straightdiscards.calls, straight.calls);
    EXPECT_EQ(straightdiscards.console, straight.console);
    std::vector<int32_t> order; // every file of the table, in table order
    for (size_t index = 0; index < archive->entries.size(); ++index) {
      if (!archive->entries[index]->isdir) {
        order.push_back(static_cast<int32_t>(index));
      }
    }
    int64_t budget = rng() % 2 ? prefetchbudget : readaheadblocksize * int64_t(1 + rng() % 3);
    tprefetchuse use = round % 4 >= 2 ? tprefetchuse::check : tprefetchuse::read;
    tprefetcher ahead(*archive, order, budget, use);
    tlog prefetched = play(
        visits,
        [&](const std::u16string& name) -> std::unique_ptr<tentryreader> {
          if (round % 3 == 0) { // the thread as far ahead as it can get
            ahead.settle();
          }
          int32_t index = archive->resolve(name);
          return index < 0 ? nullptr : ahead.openentry(index);
        },
        round % 2 == 1, true);
    if (round % 3 == 0) { // every file in order: the files ahead get what was made for them
      EXPECT_GT(ahead.handedover(), 0);
    }
    EXPECT_EQ(prefetched.calls, straight.calls);
    EXPECT_EQ(prefetched.console, straight.console);
  }
}
