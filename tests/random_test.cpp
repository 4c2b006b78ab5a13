// Random access into entries: any offset gives the bytes reading from the start gives, with
// small spans and bounds so that checkpoints, evictions and damage inside a span all happen.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "pckx/pckx.h"
#include "platform/stream.h"
#include "reading/random.h"
#include "tests/support/deflate.h"
#include "tests/support/pckwriter.h"

using namespace pckx;

namespace {

// Mixed text and random-looking bytes, so that deflate makes blocks of several kinds.
std::string mixedbytes(size_t size, uint32_t seed) {
  std::string out;
  for (uint32_t part = 0; out.size() < size; ++part) {
    out += testbytes(20000 + part * 3001 % 50000, seed + part, part % 3 != 0);
  }
  out.resize(size);
  return out;
}

std::unique_ptr<tpckarchive> openbytes(const std::string& bytes) {
  return tpckarchive::open(std::make_unique<tmemorystream>(bytes));
}

std::string readrange(trandomaccess& access, int32_t index, int64_t offset, size_t count) {
  std::string out(count, '\0');
  out.resize(access.readat(index, offset, out.data(), count));
  return out;
}

// Small spans and bounds smaller than one entry's spans: checkpoints and spans get evicted.
const trandomlimits tight{40000, 150000, 4 * 33000};

TEST(pckxrandom, readsanyrangeasreadingfromthestart) {
  const std::vector<std::string> datas = {mixedbytes(900000, 1), mixedbytes(300000, 2),
                                          testbytes(70000, 3), ""};
  std::vector<pckentry> entries;
  for (size_t i = 0; i < datas.size(); ++i) {
    entries.push_back(pckfile("f" + std::to_string(i), datas[i], i == 2 ? 0 : 1));
  }
  auto archive = openbytes(writepck(entries));
  for (trandomlimits limits : {tight, trandomlimits{}}) {
    trandomaccess access(*archive, limits);
    // Whole reads, of entries asked for ahead (taken from kept spans, or inflated meanwhile) and
    // of entries not asked for (inflated straight into the buffer).
    access.prefetch(0);
    access.prefetch(2);
    for (size_t index = 0; index < datas.size(); ++index) {
      EXPECT_EQ(readrange(access, static_cast<int32_t>(index), 0, datas[index].size()),
                datas[index])
          << "entry " << index << " whole";
    }
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
      int32_t index = static_cast<int32_t>(random() % datas.size());
      const std::string& data = datas[static_cast<size_t>(index)];
      int64_t offset = static_cast<int64_t>(random() % (data.size() + 10));
      size_t count = random() % 3 == 0 ? random() % 200000 : random() % 5000;
      std::string want = offset < static_cast<int64_t>(data.size())
                             ? data.substr(static_cast<size_t>(offset), count)
                             : std::string();
      ASSERT_EQ(readrange(access, index, offset, count), want)
          << "entry " << index << " at " << offset << " for " << count;
    }
  }
}

TEST(pckxrandom, threadsreadingoneentrygetitsbytes) {
  const std::string data = mixedbytes(1500000, 4);
  auto archive = openbytes(writepck({pckfile("big", data, 1)}));
  trandomaccess access(*archive, tight);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (uint32_t seed = 0; seed < 4; ++seed) {
    threads.emplace_back([&, seed] {
      std::mt19937 random(seed);
      for (int round = 0; round < 60; ++round) {
        int64_t offset = static_cast<int64_t>(random() % data.size());
        size_t count = random() % 70000;
        if (readrange(access, 0, offset, count) !=
            data.substr(static_cast<size_t>(offset), count)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, 0);
}

// Reading in order, in the kernel's 128 KiB, starts the read-ahead: the bytes stay those of the
// entry, and where the read-ahead meets damage before the reader does, the reader still gets the
// bytes before it and then the failure.
TEST(pckxrandom, readinginordergivestheentrywithreadahead) {
  const std::string data = mixedbytes(1500000, 6), hurt = mixedbytes(600000, 5);
  std::string deflated = rawdeflate(hurt);
  for (size_t i = deflated.size() * 3 / 4; i < deflated.size() * 3 / 4 + 64; ++i) {
    deflated[i] = static_cast<char>(deflated[i] ^ 0x5a);
  }
  pckentry damaged = pckfile("damaged", hurt, 1);
  damaged.stored = deflated;
  auto archive = openbytes(writepck({pckfile("whole", data, 1), damaged}));
  for (trandomlimits limits : {tight, trandomlimits{}}) {
    for (int ahead : {0, 2}) {
      limits.readaheadspans = ahead;
      trandomaccess access(*archive, limits);
      std::string whole;
      for (size_t at = 0; at < data.size(); at += 131072) {
        whole += readrange(access, 0, static_cast<int64_t>(at), 131072);
      }
      EXPECT_EQ(whole, data) << "read ahead " << ahead;
      // Damage may inflate to other bytes before inflate notices it: only the first half is
      // compared.
      size_t at = 0;
      try {
        for (; at < hurt.size(); at += 32768) {
          std::string got = readrange(access, 1, static_cast<int64_t>(at), 32768);
          if (at + 32768 <= hurt.size() / 2) {
            ASSERT_EQ(got, hurt.substr(at, 32768)) << "at " << at;
          }
        }
        ADD_FAILURE() << "the damaged entry read whole";
      } catch (const tpckerror& error) {
        EXPECT_EQ(error.kind(), terrorkind::damaged) << error.reason();
        EXPECT_GT(at, hurt.size() / 2);
      }
    }
  }
}

TEST(pckxrandom, damagefailsthereadsthatreachit) {
  const std::string data = mixedbytes(600000, 5);
  std::string deflated = rawdeflate(data);
  for (size_t i = deflated.size() * 3 / 4; i < deflated.size() * 3 / 4 + 64; ++i) {
    deflated[i] = static_cast<char>(deflated[i] ^ 0x5a);
  }
  pckentry damaged = pckfile("damaged", data, 1);
  damaged.stored = deflated;
  pckentry shortstored = pckfile("short", data, 1);
  shortstored.stored = rawdeflate(data).substr(0, deflated.size() / 2);
  auto archive = openbytes(writepck({damaged, shortstored}));
  for (int32_t index : {0, 1}) {
    // The whole entry asked for first, and again once spans of it are kept; with and without
    // the entry inflated ahead.
    for (bool ahead : {false, true}) {
      trandomaccess access(*archive, tight);
      if (ahead) {
        access.prefetch(index);
      }
      for (int round = 0; round < 2; ++round) {
        std::string all(data.size(), '\0');
        try {
          access.readat(index, 0, all.data(), all.size());
          ADD_FAILURE() << "entry " << index << " read whole";
        } catch (const tpckerror& error) {
          EXPECT_EQ(error.kind(), index == 0 ? terrorkind::damaged : terrorkind::truncated)
              << error.reason();
        }
        EXPECT_EQ(readrange(access, index, 1000, 100000), data.substr(1000, 100000));
        EXPECT_EQ(readrange(access, index, 0, 5000), data.substr(0, 5000));
      }
    }
  }
}

} // namespace
