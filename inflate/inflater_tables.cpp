// Decoding tables of a canonical Huffman code (RFC 1951, 3.2.2). Deflate sends codes first bit
// first, so a table is indexed by the next rootbits input bits as they arrive: a code of length
// n <= rootbits fills every entry whose low n bits are its bits reversed; a longer code goes to
// a subtable, one for each first rootbits bits, as deep as the longest code behind them. An
// entry of a length or distance code carries its base and extra bit count, so that the fast
// loop drops the symbol and its extra bits at once.
#include "inflate/inflater.h"

#include <algorithm>
#include <array>

namespace pckx::inflatetable {

namespace {

constexpr unsigned maxbits = 15;

// RFC 1951, 3.2.5: base and extra bits of length symbols 257-285 and of distance symbols 0-29.
constexpr uint16_t lengthbase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t lengthextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distancebase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distanceextra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t entry(uint32_t kindof, uint32_t val, uint32_t length, uint32_t extra) {
  return kindof | length << 24 | val << 8 | (length + extra);
}

// What symbol means in its code.
uint32_t symbolentry(tcode code, unsigned symbol, unsigned length) {
  switch (code) {
  case tcode::lengths:
    return entry(literal, symbol, length, 0);
  case tcode::literals:
    if (symbol < 256) {
      return entry(literal, symbol, length, 0);
    }
    if (symbol == 256) {
      return entry(endofblock, 0, length, 0);
    }
    if (symbol < 286) {
      return entry(base, lengthbase[symbol - 257], length, lengthextra[symbol - 257]);
    }
    return entry(invalid, 0, length, 0);
  case tcode::distances:
    if (symbol < 30) {
      return entry(base, distancebase[symbol], length, distanceextra[symbol]);
    }
    return entry(invalid, 0, length, 0);
  }
  return entry(invalid, 0, length, 0);
}

// Bytes with their bits in reverse order.
constexpr std::array<uint8_t, 256> reversedbytes = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      table[byte] |= static_cast<uint8_t>(((byte >> bit) & 1) << (7 - bit));
    }
  }
  return table;
}();

// The low length bits of code in reverse order (length at most 16).
unsigned reversed(unsigned code, unsigned length) {
  unsigned both = unsigned{reversedbytes[code & 0xff]} << 8 | reversedbytes[(code >> 8) & 0xff];
  return both >> (16 - length);
}

// Puts a link in the first level for each first rootbits bits that longer codes start with,
// to a subtable as deep as the longest of them, the subtables one after the other.
void linksubtables(const uint8_t* lengths, unsigned count,
                   const std::array<unsigned, maxbits + 1>& next, uint32_t* table,
                   unsigned rootbits) {
  const unsigned rootsize = 1u << rootbits;
  std::array<uint8_t, 1u << 12> depth{};
  std::array<uint16_t, 288> prefixes{};
  unsigned prefixcount = 0;
  std::array<unsigned, maxbits + 1> codes = next;
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    unsigned length = lengths[symbol];
    if (length > rootbits) {
      unsigned prefix = reversed(codes[length], length) & (rootsize - 1);
      if (depth[prefix] == 0) {
        prefixes[prefixcount++] = static_cast<uint16_t>(prefix);
      }
      depth[prefix] = static_cast<uint8_t>(std::max<unsigned>(depth[prefix], length - rootbits));
    }
    if (length > 0) {
      ++codes[length];
    }
  }
  std::sort(prefixes.begin(), prefixes.begin() + prefixcount);
  unsigned end = rootsize;
  for (unsigned at = 0; at < prefixcount; ++at) {
    unsigned prefix = prefixes[at];
    table[prefix] = link | uint32_t{depth[prefix]} << 24 | end << 8 | rootbits;
    end += 1u << depth[prefix];
  }
}

// Fills the first level with the codes of up to rootbits bits: shortest first, each length's
// codes written once into a table of its size, which is then doubled (the copy repeats every
// entry for the next bit) until it has rootbits. That writes each entry about once, in large
// copies, where filling every code's entries one by one takes a loop per code. Entries that no
// code of up to rootbits bits takes are the links that linksubtables writes afterwards.
void fillfirstlevel(const uint8_t* lengths, unsigned count,
                    const std::array<unsigned, maxbits + 1>& counts, tcode code, uint32_t* table,
                    unsigned rootbits) {
  // The symbols ordered by code length, each length in symbol order: the canonical codes' order.
  std::array<unsigned, maxbits + 2> start{};
  for (unsigned length = 1; length <= maxbits; ++length) {
    start[length + 1] = start[length] + counts[length];
  }
  start[0] = start[maxbits + 1]; // unused symbols after the rest, out of the way
  std::array<uint16_t, 320> sorted;
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    sorted[start[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
  }
  unsigned next = 0, at = 0;
  for (unsigned length = 1; length <= rootbits; ++length) {
    unsigned half = 1u << (length - 1);
    if (length > 1) {
      std::copy(table, table + half, table + half);
    }
    for (unsigned end = at + counts[length]; at < end; ++at) {
      table[reversed(next++, length)] = symbolentry(code, sorted[at], length);
    }
    next <<= 1;
  }
}

} // namespace

bool build(const uint8_t* lengths, unsigned count, tcode code, uint32_t* table, unsigned rootbits) {
  // Counted in four sets, so that runs of one length do not wait on the last increment.
  std::array<std::array<unsigned, maxbits + 1>, 4> sets{};
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    ++sets[symbol & 3][lengths[symbol]];
  }
  std::array<unsigned, maxbits + 1> counts{};
  for (unsigned length = 0; length <= maxbits; ++length) {
    counts[length] = sets[0][length] + sets[1][length] + sets[2][length] + sets[3][length];
  }
  unsigned longest = maxbits;
  while (longest > 0 && counts[longest] == 0) {
    --longest;
  }
  const unsigned rootsize = 1u << rootbits;
  if (longest == 0) {
    // No codes at all: every code of one bit decodes, for the code length code as a length of
    // zero, for the others as an invalid code.
    uint32_t none = code == tcode::lengths ? entry(literal, 0, 1, 0) : entry(invalid, 0, 1, 0);
    for (unsigned i = 0; i < rootsize; ++i) {
      table[i] = none;
    }
    return true;
  }
  int left = 1;
  for (unsigned length = 1; length <= maxbits; ++length) {
    left = left * 2 - static_cast<int>(counts[length]);
    if (left < 0) {
      return false;
    }
  }
  if (left > 0 && (code == tcode::lengths || longest != 1)) {
    return false;
  }
  // First code of each length (RFC 1951, 3.2.2, step 2); unused symbols take no codes.
  counts[0] = 0;
  std::array<unsigned, maxbits + 1> next{};
  for (unsigned length = 1, first = 0; length <= maxbits; ++length) {
    first = (first + counts[length - 1]) << 1;
    next[length] = first;
  }
  // An incomplete code (a single code of length one) leaves invalid entries of one bit.
  if (left > 0) {
    table[0] = table[1] = entry(invalid, 0, 1, 0);
  }
  fillfirstlevel(lengths, count, counts, code, table, rootbits);
  if (longest <= rootbits) {
    return true;
  }
  linksubtables(lengths, count, next, table, rootbits);
  std::array<unsigned, maxbits + 1> codes = next;
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    unsigned length = lengths[symbol];
    if (length == 0) {
      continue;
    }
    unsigned bitsof = reversed(codes[length]++, length);
    if (length <= rootbits) {
      continue;
    }
    uint32_t meaning = symbolentry(code, symbol, length);
    uint32_t linkentry = table[bitsof & (rootsize - 1)];
    uint32_t start = value(linkentry);
    unsigned subsize = 1u << codelength(linkentry);
    for (unsigned i = bitsof >> rootbits; i < subsize; i += 1u << (length - rootbits)) {
      table[start + i] = meaning;
    }
  }
  return true;
}

// Where a literal's code leaves room in the first level for a whole second literal's code, the
// entry takes both. From the last entry down: the second literal's entry (at the bits after the
// first code) lies lower and is still a single one.
void pairliterals(uint32_t* table, unsigned rootbits) {
  for (unsigned i = 1u << rootbits; i-- > 0;) {
    uint32_t first = table[i];
    if (kind(first) != literal) {
      continue;
    }
    unsigned length = codelength(first);
    uint32_t second = table[i >> length];
    if (kind(second) != literal || length + codelength(second) > rootbits) {
      continue;
    }
    table[i] = literalpair | length << 24 | (value(first) | value(second) << 8) << 8 |
               (length + codelength(second));
  }
}

namespace {

struct tfixed {
  std::unique_ptr<uint32_t[]> literals{new uint32_t[litsize]};
  std::unique_ptr<uint32_t[]> distances{new uint32_t[distsize]};
  tfixed() {
    // RFC 1951, 3.2.6.
    std::array<uint8_t, 288> lengths{};
    for (unsigned symbol = 0; symbol < 288; ++symbol) {
      lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    build(lengths.data(), 288, tcode::literals, literals.get(), litbits);
    pairliterals(literals.get(), litbits);
    std::array<uint8_t, 32> distancelengths{};
    distancelengths.fill(5);
    build(distancelengths.data(), 32, tcode::distances, distances.get(), distbits);
  }
};

const tfixed& fixed() {
  static const tfixed tables;
  return tables;
}

} // namespace

const uint32_t* fixedliterals() {
  return fixed().literals.get();
}

const uint32_t* fixeddistances() {
  return fixed().distances.get();
}

} // namespace pckx::inflatetable
