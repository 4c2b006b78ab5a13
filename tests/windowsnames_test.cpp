// The names Windows cannot take as they stand: the hazard table that the Windows build refuses as
// unsafe paths, and the SipHash-2-4 that stands in for libsodium's there.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "diraccess/siphash.h"
#include "extraction/pathrules.h"
#ifndef _WIN32
#include <sodium.h>
#endif

using namespace pckx;

namespace {

TEST(windowsnames, hazardsarethenamesthesystemwouldturnintosomethingelse) {
  const struct {
    const char* component;
    bool hazard;
  } cases[] = {
      // Reserved device names, alone, before the first dot, with spaces before it, in any case.
      {"CON", true},
      {"con", true},
      {"nul.txt", true},
      {"Com1.tar.gz", true},
      {"CON .txt", true},
      {"lpt9", true},
      {"com0", true},
      {"conin$", true},
      {"CONOUT$.log", true},
      {"AUX", true},
      {"prn.", true},
      {"COM\xC2\xB9", true}, // COM and a superscript one
      {"lpt\xC2\xB3.x", true},
      // Names that only look like them.
      {"console", false},
      {"com10", false},
      {".con", false},
      {"nul_", false},
      {"xnul", false},
      {"COM\xC2\xB4", false}, // an acute accent, no superscript
      {"lpt", false},
      // Characters that are separators, streams, wildcards or control codes.
      {"a:b", true},
      {"a\\b", true},
      {"what?", true},
      {"star*", true},
      {"\"q\"", true},
      {"<a>", true},
      {"a|b", true},
      {"tab\there", true},
      {"\x1f", true},
      // Trailing dots and spaces, which the system drops.
      {"a.", true},
      {"a ", true},
      {"a. ", true},
      // Ordinary names, also with dots and spaces inside and outside ASCII.
      {"a.b", false},
      {" lead", false},
      {"caf\xC3\xA9.txt", false},
      {"...x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowshazard(c.component), c.hazard) << c.component;
#ifdef _WIN32
    // The Windows build refuses them as unsafe paths, also below a directory.
    EXPECT_EQ(isunsafepath(std::string("dir/") + c.component), c.hazard) << c.component;
#else
    EXPECT_FALSE(isunsafepath(std::string("dir/") + c.component)) << c.component;
#endif
  }
}

TEST(siphash, answersthereferencevectorsandlibsodiumsanswers) {
  std::array<unsigned char, 16> key;
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<unsigned char>(i);
  }
  std::vector<unsigned char> data(200);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i);
  }
  // The first and the last vector of the algorithm's paper: key 00..0f, message 00..(n-1).
  EXPECT_EQ(siphash24(key, data.data(), 0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash24(key, data.data(), 15), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash24(key, data.data(), 63), 0x958a324ceb064572ULL);
#ifndef _WIN32
  // Every length around the word boundaries, under keys that use every bit.
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < key.size(); ++i) {
      key[i] = static_cast<unsigned char>(i * 37 + round * 101 + 0x80);
    }
    for (size_t size = 0; size <= data.size(); ++size) {
      unsigned char out[crypto_shorthash_BYTES];
      crypto_shorthash(out, data.data(), size, key.data());
      uint64_t expected = 0;
      for (int b = 7; b >= 0; --b) {
        expected = (expected << 8) | out[b];
      }
      EXPECT_EQ(siphash24(key, data.data(), size), expected) << size;
    }
  }
#endif
}

} // namespace
