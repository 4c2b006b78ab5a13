// SipHash-2-4 (Aumasson and Bernstein, 2012): a 64-bit keyed hash of short inputs. The Linux
// build hashes with libsodium's crypto_shorthash, which is the same function; this one stands in
// for it where libsodium is not built (Windows), and the tests hold the two to the same answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pckx {

// The hash of the size bytes at data under key, as crypto_shorthash's 8 bytes read little-endian.
uint64_t siphash24(const std::array<unsigned char, 16>& key, const void* data, size_t size);

} // namespace pckx
