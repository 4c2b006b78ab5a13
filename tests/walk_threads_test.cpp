// The walk on two threads against the walk on one: generated archives (stored, deflated, damaged,
// short, duplicate names, entries that fail to open), with faults injected into the output side,
// must give the same console text, the same error, the same failure count and the same output,
// down to the order in which paths were made and the bytes that reached each file. With files
// and directories made ahead on more threads, the order in which they were made may differ;
// what was made, and every byte, may not.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccesspckf.h"
#include "extraction/extractdir.h"
#include "platform/console.h"
#include "tests/support/deflate.h"
#include "tests/support/memoryoutput.h"
#include "tests/support/pckwriter.h"

using namespace pckx;

namespace {

struct tsetup {
  std::string archive;
  bool quiet = false;
  bool simulate = false;
  size_t outputbuffer = outputbuffersize;
  std::optional<size_t> room;                 // disk full after this many bytes
  std::map<std::string, int32_t> createfails; // files that cannot be created
  twalkbounds bounds;
};

struct toutcome {
  std::string console;
  std::string error; // class and message of what the walk raised
  int32_t failures = 0;
  std::vector<std::string> made;
  std::map<std::string, std::string> files;
  bool operator==(const toutcome&) const = default;
};

toutcome extract(const tsetup& setup, twalkthreads threads, bool ahead = false) {
  toutcome outcome;
  tmemorystream stream(setup.archive);
  tdiraccesspckf archive;
  archive.stream = &stream;
  EXPECT_TRUE(archive.init());
  tmemoryoutput output(setup.outputbuffer);
  output.room = setup.room;
  output.createfails = setup.createfails;
  output.ahead = ahead;
  trunstate run;
  run.quiet = setup.quiet;
  run.simulate = setup.simulate;
  console::tostring(&outcome.console);
  try {
    extractdir(archive, u"", run, output, threads, setup.bounds);
  } catch (const Exception& error) {
    outcome.error = std::string(error.classname()) + ": " + error.what();
  }
  console::tostdout();
  outcome.failures = run.failures;
  outcome.made = output.made;
  outcome.files = output.files;
  return outcome;
}

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[rng() % from.size()];
}

// An archive of up to maxentries entries over a few directories, names repeating.
std::vector<pckentry> randomentries(std::mt19937& rng, size_t maxentries) {
  const std::vector<std::string> dirs = {"", "a/", "a/b/", "c/", "a/b/d/"};
  const std::vector<std::string> names = {"f0", "f1", "f2", "a", "b", "long name.dat"};
  const std::vector<size_t> sizes = {0, 1, 4095, 4096, 4097, 70000, 140000, 300000};
  std::vector<pckentry> entries;
  size_t count = 1 + rng() % maxentries;
  for (size_t index = 0; index < count; ++index) {
    size_t size = rng() % 3 == 0 ? rng() % 9000 : sizes[rng() % sizes.size()];
    pckentry entry = pckfile(pick(rng, dirs) + pick(rng, names),
                             testbytes(size, static_cast<uint32_t>(rng()), rng() % 2 == 0),
                             rng() % 3 == 0 ? 0 : 1);
    switch (rng() % 10) {
    case 0: // fails to open
      entry.method = 2;
      break;
    case 1: { // damaged deflate data
      std::string deflated = rawdeflate(entry.data);
      if (entry.method == 1 && !deflated.empty()) {
        deflated[rng() % deflated.size()] ^= static_cast<char>(1 + rng() % 255);
        entry.stored = deflated;
      }
      break;
    }
    case 2: // listed longer than its data
      entry.size = static_cast<int32_t>(entry.data.size() + 1 + rng() % 5000);
      break;
    case 3: // stored bytes cut short
      entry.storedsize = static_cast<int32_t>(rng() % (entry.data.size() / 2 + 1));
      break;
    default:
      break;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool loads(const std::string& bytes) {
  tmemorystream stream(bytes);
  tdiraccesspckf archive;
  archive.stream = &stream;
  return archive.init();
}

tsetup randomsetup(std::mt19937& rng, size_t maxentries) {
  tsetup setup;
  std::vector<pckentry> entries;
  do { // a table the driver refuses is no test of the walk
    entries = randomentries(rng, maxentries);
    setup.archive = writepck(entries);
  } while (!loads(setup.archive));
  setup.quiet = rng() % 4 == 0;
  setup.simulate = rng() % 6 == 0;
  setup.outputbuffer = rng() % 2 ? outputbuffersize : 3 * 4096 + rng() % 4096;
  setup.bounds.queued = rng() % 2 ? pipelinebound : pipelinechunksize * (2 + rng() % 3);
  if (rng() % 2) { // room for a block or two of the files ahead
    setup.bounds.prefetched = readaheadblocksize * static_cast<int64_t>(1 + rng() % 2);
  }
  size_t total = 0;
  for (const pckentry& entry : entries) {
    total += entry.data.size();
  }
  if (rng() % 3 == 0) {
    setup.room = rng() % (total + 1);
  }
  if (rng() % 4 == 0) {
    setup.createfails[entries[rng() % entries.size()].name] = 5;
  }
  return setup;
}

void expectsame(const tsetup& setup, const std::string& what) {
  toutcome one = extract(setup, twalkthreads::one);
  toutcome two = extract(setup, twalkthreads::two);
  EXPECT_EQ(one.console, two.console) << what;
  EXPECT_EQ(one.error, two.error) << what;
  if (one.error.empty()) { // a run that ends on an error reports no count
    EXPECT_EQ(one.failures, two.failures) << what;
  }
  EXPECT_EQ(one.made, two.made) << what;
  EXPECT_TRUE(one.files == two.files) << what;
  toutcome ahead = extract(setup, twalkthreads::two, true);
  EXPECT_EQ(one.console, ahead.console) << what << ", made ahead";
  EXPECT_EQ(one.error, ahead.error) << what << ", made ahead";
  if (one.error.empty()) {
    EXPECT_EQ(one.failures, ahead.failures) << what << ", made ahead";
  }
  std::sort(one.made.begin(), one.made.end());
  std::sort(ahead.made.begin(), ahead.made.end());
  EXPECT_EQ(one.made, ahead.made) << what << ", made ahead";
  EXPECT_TRUE(one.files == ahead.files) << what << ", made ahead";
}

} // namespace

TEST(WalkThreads, StopsWhereOneThreadStops) {
  // Damaged data in the first file while the next ones are read ahead; a disk that fills in the
  // middle of the second file; a file that cannot be created in front of others.
  std::string text = testbytes(200000, 7, true);
  // All of text, then a block of the reserved type.
  pckentry bad = pckfile("d/2bad", text, 1);
  bad.stored = rawdeflate(text, 6, Z_SYNC_FLUSH) + "\x07";
  bad.size = static_cast<int32_t>(text.size() + 1000);
  std::vector<pckentry> entries = {pckfile("d/1first", text, 1), bad, pckfile("d/3after", text, 1),
                                   pckfile("stored", text, 0)};
  tsetup setup;
  setup.archive = writepck(entries);
  toutcome damagedrun = extract(setup, twalkthreads::two);
  EXPECT_EQ(damagedrun.error, "Exception: data error");
  EXPECT_EQ(damagedrun.console, "d/1first\r\nd/2badinvalid block type\r\n");
  EXPECT_EQ(damagedrun.made, (std::vector<std::string>{"d/", "d/1first", "d/2bad"}));
  expectsame(setup, "damaged");
  setup.simulate = true; // the files ahead checked, not read: the same stop, nothing written
  toutcome checkedrun = extract(setup, twalkthreads::two);
  EXPECT_EQ(checkedrun.error, "Exception: data error");
  EXPECT_EQ(checkedrun.console, damagedrun.console);
  expectsame(setup, "damaged, simulated");
  setup.simulate = false;

  setup.archive = writepck({pckfile("one", text, 1), pckfile("two", text, 1), pckfile("x", "x")});
  setup.room = 250000;
  toutcome fullrun = extract(setup, twalkthreads::two);
  EXPECT_EQ(fullrun.error, "EInOutError: Disk full");
  EXPECT_EQ(fullrun.made, (std::vector<std::string>{"one", "two"}));
  expectsame(setup, "disk full");

  setup.room.reset();
  setup.createfails["two"] = 5;
  expectsame(setup, "create fails");
}

TEST(WalkThreads, SameResultsOnGeneratedArchives) {
  std::mt19937 rng(18);
  for (int round = 0; round < 40; ++round) {
    expectsame(randomsetup(rng, 12), "round " + std::to_string(round));
  }
}

TEST(WalkThreads, randomArchivesGiveTheSameResults) {
  std::mt19937 rng(1802);
  for (int round = 0; round < 400; ++round) {
    expectsame(randomsetup(rng, 40), "round " + std::to_string(round));
  }
}

TEST(WalkThreads, ManySmallFilesGoOverInBatches) {
  // Enough small files that the walk's operations fill many batches, their bytes many files to
  // a chunk, and reach the bound on operations as well as the one on data; and more files than
  // are handed over to the ahead writer at once.
  auto generate = [](int count, uint32_t maxsize, size_t& total) {
    std::mt19937 rng(25);
    std::vector<pckentry> entries;
    total = 0;
    for (int index = 0; index < count; ++index) {
      std::string data = testbytes(rng() % maxsize, static_cast<uint32_t>(rng()), index % 2 == 0);
      total += data.size();
      entries.push_back(pckfile("d" + std::to_string(index / 400) + "/f" + std::to_string(index),
                                data, index % 3 == 0 ? 0 : 1));
    }
    return writepck(entries);
  };
  struct tcase {
    const char* what;
    int files;
    uint32_t maxsize;
    bool quiet;
    size_t bound;
    bool halfway; // the disk is full half way
    const char* createfails;
  };
  const tcase cases[] = {
      {"usual bound", 3000, 3000, false, pipelinebound, false, nullptr},
      {"two chunks", 3000, 3000, true, 2 * pipelinechunksize, false, nullptr},
      {"disk full half way", 3000, 3000, false, 3 * pipelinechunksize, true, nullptr},
      {"a file cannot be created", 3000, 3000, true, pipelinebound, false, "d4/f1700"},
      {"runs of files handed over end", 9000, 64, true, pipelinebound, false, nullptr},
      {"a file far on cannot be created", 9000, 64, true, pipelinebound, false, "d15/f6100"},
  };
  for (const tcase& test : cases) {
    tsetup setup;
    size_t total;
    setup.archive = generate(test.files, test.maxsize, total);
    setup.quiet = test.quiet;
    setup.bounds.queued = test.bound;
    if (test.halfway) {
      setup.room = total / 2;
    }
    if (test.createfails) {
      setup.createfails[test.createfails] = 5;
    }
    expectsame(setup, test.what);
  }
}
