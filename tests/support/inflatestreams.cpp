#include "tests/support/inflatestreams.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

// A number from 0 to n - 1; for n of 0 it answers 0 without drawing from the generator.
size_t below(std::mt19937_64& random, size_t n) {
  return n == 0 ? 0 : static_cast<size_t>(random() % n);
}

std::string zlibencode(const std::string& data, int level, int strategy, bool flushes,
                       int memlevel) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, memlevel, strategy) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64 + data.size() / 100,
                  '\0');
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // With flushes, the data goes in three pieces, each ended by a full flush: new blocks start
  // after each 00 00 ff ff marker.
  size_t pieces = flushes ? 3 : 1;
  for (size_t i = 0; i < pieces; ++i) {
    size_t from = data.size() * i / pieces;
    size_t to = data.size() * (i + 1) / pieces;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
    stream.avail_in = static_cast<uInt>(to - from);
    deflate(&stream, i + 1 == pieces ? Z_FINISH : Z_FULL_FLUSH);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string libdeflateencode(const std::string& data, int level) {
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  std::string out(libdeflate_deflate_compress_bound(compressor.get(), data.size()), '\0');
  size_t size = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(),
                                            out.size());
  out.resize(size);
  return out;
}

} // namespace

std::string inflatedata(std::mt19937_64& random, size_t size) {
  static const char* const words[] = {"the ",  "inflate ", "archive ", "entry ", "block ",
                                      "of ",   "a ",       "deflate ", "\n",     "data, ",
                                      "code ", "length ",  "window ",  "2026 ",  "zero "};
  std::string out;
  out.reserve(size + 64);
  // Pieces are added whole and may overshoot size; the resize at the end trims the excess. In the
  // text case piece counts words, not bytes.
  while (out.size() < size) {
    size_t piece = 1 + below(random, 4096);
    switch (below(random, 6)) {
    case 0: // text
      while (piece-- > 0) {
        out += words[below(random, std::size(words))];
      }
      break;
    case 1: // random bytes
      while (piece-- > 0) {
        out += static_cast<char>(random());
      }
      break;
    case 2: // a run
      out.append(piece, static_cast<char>(random()));
      break;
    case 3: // a small alphabet
      while (piece-- > 0) {
        out += static_cast<char>('a' + below(random, 3));
      }
      break;
    default: { // a piece from up to 32 KiB back, most often from far back
      // Nothing to copy from yet: the loop simply draws another shape.
      if (out.empty()) {
        break;
      }
      // Half the time any distance up to the window, else one of the 300 longest: with 32768 bytes
      // or more behind, from 32469 to 32768. This exercises matches at the window's far edge.
      size_t back = 1 + (below(random, 2) == 0
                             ? below(random, std::min<size_t>(out.size(), 32768))
                             : std::min<size_t>(out.size(), 32768) - 1 -
                                   below(random, 300) % std::min<size_t>(out.size(), 32768));
      size_t from = out.size() - std::min(back, out.size());
      // Copied byte by byte because piece may exceed back: the loop then reads bytes it has just
      // appended, as an overlapping deflate match does. With back 1 it repeats the last byte.
      for (size_t i = 0; i < piece; ++i) {
        out += out[from + i];
      }
      break;
    }
    }
  }
  out.resize(size);
  return out;
}

// Picks 0 to 11 are libdeflate levels 1 to 12, 12 to 20 are zlib levels 1 to 9 with the default
// strategy, and higher ones take another strategy. Pick 22 gives level 2, Huffman only, flushed,
// memory level 8: "zlib 2 huffman flushed". The memory level is not part of the name.
tbasestream inflateencode(const std::string& data, unsigned pick) {
  pick %= 24;
  if (pick < 12) {
    int level = static_cast<int>(pick) + 1;
    return {"libdeflate " + std::to_string(level), libdeflateencode(data, level)};
  }
  static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  static const char* const names[] = {"", " filtered", " huffman", " rle", " fixed"};
  int level = static_cast<int>(pick - 12) % 9 + 1;
  size_t strategy = pick < 21 ? 0 : pick - 20;
  bool flushes = pick % 2 == 0;
  int memlevel = pick % 3 == 0 ? 9 : 8;
  return {"zlib " + std::to_string(level) + names[strategy] + (flushes ? " flushed" : ""),
          zlibencode(data, level, strategies[strategy], flushes, memlevel)};
}

std::string inflatemutate(std::mt19937_64& random, const std::string& stream, unsigned kind) {
  std::string out = stream;
  if (out.empty()) {
    return out;
  }
  // Flips one bit within the first bytes given, or within the whole stream if that is shorter.
  auto flip = [&](size_t within) {
    size_t bit = below(random, std::min(within, out.size()) * 8);
    out[bit / 8] = static_cast<char>(out[bit / 8] ^ (1 << (bit % 8)));
  };
  switch (kind % inflatemutations) {
  case 0:
    break;
  case 1:
    for (size_t i = 1 + below(random, 3); i > 0; --i) {
      flip(out.size());
    }
    break;
  case 2: // the first block's header and code lengths
    for (size_t i = 1 + below(random, 2); i > 0; --i) {
      flip(64);
    }
    break;
  case 3:
    // The new length is below the old one, so at least one byte goes, and possibly all.
    out.resize(below(random, out.size()));
    break;
  case 4: { // a block header: at the start, or after a flush marker
    std::vector<size_t> starts{0};
    // The explicit length is needed: the marker begins with a zero byte, which would otherwise end
    // the literal. A marker at the very end has no block behind it and is left out.
    for (size_t at = out.find(std::string("\0\0\xff\xff", 4)); at != std::string::npos;
         at = out.find(std::string("\0\0\xff\xff", 4), at + 1)) {
      if (at + 4 < out.size()) {
        starts.push_back(at + 4);
      }
    }
    size_t start = starts[below(random, starts.size())];
    // Blocks at these starts are byte-aligned. The first 3 bits are the final flag and block type;
    // the 14 after them hold a dynamic block's three code counts.
    size_t bit = start * 8 + below(random, 3 + (below(random, 2) == 0 ? 14 : 0));
    // A very short stream may end before the bit drawn: 2 bytes have no bit 16.
    if (bit / 8 < out.size()) {
      out[bit / 8] = static_cast<char>(out[bit / 8] ^ (1 << (bit % 8)));
    }
    break;
  }
  case 5:
    for (size_t i = 1 + below(random, 8); i > 0; --i) {
      out[below(random, out.size())] = static_cast<char>(random());
    }
    break;
  case 6:
    for (size_t i = 1 + below(random, 16); i > 0; --i) {
      out += static_cast<char>(random());
    }
    break;
  default:
    flip(out.size());
    out.resize(below(random, out.size() + 1));
    break;
  }
  return out;
}

std::vector<tinflatestep> inflatesteps(std::mt19937_64& random) {
  std::vector<tinflatestep> steps(1 + below(random, 5));
  bool large = below(random, 3) != 0;
  for (auto& step : steps) {
    auto code = [&] {
      // Large codes run from 200 to 255, which inflatestepsize turns into 656 to 65536 bytes; the
      // other range also includes 0.
      return static_cast<uint8_t>(large ? 200 + below(random, 56) : below(random, 256));
    };
    step.input = std::max<uint32_t>(inflatestepsize(code()), large ? 1 : 0);
    step.room = inflatestepsize(code());
  }
  // At least one step must supply input, or inflatediff would never get past the start of the
  // stream.
  steps[0].input = std::max<uint32_t>(steps[0].input, 1);
  if (large && below(random, 4) == 0) {
    steps = {{1u << 30, 1u << 18}}; // everything at once
  }
  return steps;
}
