/*
 * Hashes a block of bytes under a 16-byte key: the key is mixed into four state words, the input
 * is absorbed eight bytes at a time, and a closing word carries the leftover bytes and the length.
 * Words are put together byte by byte, so neither alignment nor the machine's byte order changes
 * the result.
 */
#include "diraccess/siphash.h"

namespace pckx {

namespace {

uint64_t rotl(uint64_t x, int b) {
  // b must lie from 1 to 63, as shifting a 64-bit value by 64 is undefined.
  return (x << b) | (x >> (64 - b));
}

uint64_t load64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | p[i];
  }
  return value;
}

struct tsipstate {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // Two compression rounds per 8-byte word.
  void absorb(uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

} // namespace

uint64_t siphash24(const std::array<unsigned char, 16>& key, const void* data, size_t size) {
  const uint64_t k0 = load64(key.data());
  const uint64_t k1 = load64(key.data() + 8);
  tsipstate s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
              k1 ^ 0x7465646279746573ULL};
  const auto* in = static_cast<const unsigned char*>(data);
  // For 13 bytes, whole is 8 and the last word takes bytes 8 to 12; a multiple of 8 still absorbs
  // a last word.
  const size_t whole = size - size % 8;
  for (size_t i = 0; i < whole; i += 8) {
    s.absorb(load64(in + i));
  }
  // The last word: the remaining bytes and the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(size & 0xff) << 56;
  for (size_t i = whole; i < size; ++i) {
    last |= static_cast<uint64_t>(in[i]) << (8 * (i - whole));
  }
  s.absorb(last);
  // Four finalisation rounds.
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) {
    s.round();
  }
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace pckx
