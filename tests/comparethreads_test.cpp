// The threads of pck hash and pck diff: results taken up in order whatever thread made them,
// each file's digest that of its bytes in order (read whole, in copied pieces or in lent ones),
// a file that fails alone marked, and a failure of the work raised to the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/hashing.h"
#include "compare/inorder.h"

namespace {

// A file of memory that lends every other piece, and that fails at a given byte (-1: never).
class tmemorybytes : public tbytes {
public:
  tmemorybytes(const std::string& data, int64_t failat) : data_(data), failat_(failat) {}
  size_t read(void* buffer, size_t count) override {
    size_t got = std::min(count, data_.size() - at_);
    check(got);
    std::copy_n(data_.data() + at_, got, static_cast<char*>(buffer));
    at_ += got;
    return got;
  }
  bool lend(size_t count, pckx::tlent& lent) override {
    lending_ = !lending_;
    size_t got = std::min(count, data_.size() - at_);
    if (!lending_ || got < count) {
      return false;
    }
    check(got);
    lent.data = reinterpret_cast<const unsigned char*>(data_.data() + at_);
    lent.count = got;
    at_ += got;
    return true;
  }

private:
  void check(size_t got) const {
    if (failat_ >= 0 && static_cast<int64_t>(at_ + got) > failat_) {
      throw tsourceerror("damaged");
    }
  }
  const std::string& data_;
  int64_t failat_;
  size_t at_ = 0;
  bool lending_ = false;
};

std::string digestof(const std::string& data) {
  tdigest digest(tdigestkind::sha256);
  digest.add(data.data(), data.size());
  return digest.hex();
}

struct tfilecase {
  size_t size;
  int64_t failat; // -1: reads to its end; -2: fails to open
};

TEST(hashinorder, digestsandtroubleinorder) {
  const size_t chunk = 256 * 1024; // the hasher's chunk
  std::vector<tfilecase> cases = {
      {0, -1},
      {1, -1},
      {chunk - 1, -1},
      {chunk, -1},
      {chunk + 1, -1},
      {3 * chunk + 5, -1},
      {5 * chunk, 2 * chunk + 7},
      {10, -2},
      {40 * chunk + 3, -1},
      {7, -1},
  };
  // More files than are begun ahead of the one taken up, on both sides of the size below which
  // the calling thread does a file alone, one of them failing.
  for (size_t at = 0; at < 300; ++at) {
    cases.push_back({at * 37 % 9000, at == 150 ? 3 : -1});
  }
  std::vector<std::string> data;
  for (size_t at = 0; at < cases.size(); ++at) {
    std::string bytes(cases[at].size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>((i * 131 + at * 7) >> 3);
    }
    data.push_back(std::move(bytes));
  }
  for (int threads : {1, 2, 3}) {
    for (int repeat = 0; repeat < 5; ++repeat) {
      std::vector<size_t> seen;
      hashinorder(
          cases.size(), threads, tdigestkind::sha256,
          [&](size_t file) { return static_cast<int64_t>(cases[file].size); },
          [&](size_t file) -> std::unique_ptr<tbytes> {
            if (cases[file].failat == -2) {
              throw tsourceerror("open: denied");
            }
            return std::make_unique<tmemorybytes>(data[file], cases[file].failat);
          },
          [&](size_t file, const thashed& result) {
            seen.push_back(file);
            if (cases[file].failat == -1) {
              EXPECT_EQ(result.hex, digestof(data[file])) << file;
              EXPECT_EQ(result.trouble, "");
            } else {
              EXPECT_EQ(result.trouble, cases[file].failat == -2 ? "open: denied" : "damaged");
            }
          });
      std::vector<size_t> order(cases.size());
      for (size_t at = 0; at < order.size(); ++at) {
        order[at] = at;
      }
      EXPECT_EQ(seen, order) << threads;
    }
  }
}

TEST(inorder, inorderandfailureraised) {
  for (int threads : {1, 2, 4}) {
    std::vector<std::atomic<int>> worked(5000);
    std::vector<size_t> seen;
    inorder(
        worked.size(), threads, 64,
        [&](size_t item, int worker) {
          EXPECT_LT(worker, threads);
          ++worked[item];
        },
        [&](size_t item) {
          EXPECT_EQ(worked[item].load(), 1);
          seen.push_back(item);
        });
    ASSERT_EQ(seen.size(), worked.size()) << threads;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    seen.clear();
    auto failing = [&] {
      inorder(
          1000, threads, 64,
          [&](size_t item, int) {
            if (item == 500) {
              throw std::runtime_error("out of memory");
            }
          },
          [&](size_t item) { seen.push_back(item); });
    };
    EXPECT_THROW(failing(), std::runtime_error) << threads;
    EXPECT_LT(seen.size(), 501u);
  }
}

} // namespace
