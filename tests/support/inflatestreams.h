// Deflate streams for the inflate differential: data of several shapes, encoded by zlib (levels,
// strategies, flushes) and libdeflate (levels 1-12), and damaged in the ways that reach every
// check of a decoder.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/inflatediff.h"

struct tbasestream {
  std::string encoder; // e.g. "zlib 6 rle", "libdeflate 12"
  std::string stream;
};

// Data of about size bytes: text, random bytes, runs, a small alphabet, or pieces repeated from
// up to 32 KiB back; which one from the generator.
std::string inflatedata(std::mt19937_64& random, size_t size);
// A stream of data from the encoder chosen by pick (zlib or libdeflate, level and strategy).
tbasestream inflateencode(const std::string& data, unsigned pick);
// A copy of stream damaged by mutation kind (of inflatemutations): bits flipped anywhere, in
// the first bytes, or in a block header after a flush marker; the end cut; bytes overwritten;
// bytes appended; none.
std::string inflatemutate(std::mt19937_64& random, const std::string& stream, unsigned kind);
constexpr unsigned inflatemutations = 8;
// A few steps, most often of large sizes so that the fast loop runs, else of small ones.
std::vector<tinflatestep> inflatesteps(std::mt19937_64& random);
