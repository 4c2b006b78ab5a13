// Our raw-deflate decoder (RFC 1951), called like zlib's inflate(Z_NO_FLUSH) on a raw stream:
// the caller points next_in/avail_in and next_out/avail_out at its buffers, inflate() moves
// them on and answers with zlib's result codes and, for damaged data, zlib's message texts.
// Every call gives what zlib gives for the same call (output, status, input consumed, message);
// the tests hold it to zlib call by call. (libdeflate, which decodes whole streams in one call,
// measured 1.29x as fast on the real corpus, but it takes streams that zlib refuses, such as the
// unused one-bit codeword of a code of one symbol: such a damaged entry would extract unreported.)
//
// inflater_careful.cpp: the state machine, one step at a time, near the ends of the buffers.
// inflater_fast.cpp: the loop that runs while plenty of input and output room remain.
// inflater_tables.cpp: the decoding tables of a Huffman code, and the fixed code's tables.
#pragma once

#include <cstdint>
#include <memory>

namespace pckx {

// The result codes of inflate(), zlib's values.
enum : int {
  inflateok = 0,
  inflatestreamend = 1,
  inflatedataerror = -3,
  inflatebuffererror = -5,
};

// A decoding table entry, 32 bits: its kind (one flag each in bits 28-31, none for an invalid
// code), the code length (bits 24-27; for a link, the index bits of the subtable), the value
// (bits 8-23: a literal, a length or distance base, or where a subtable starts) and the bits to
// drop for the whole symbol with its extra bits (bits 0-7). A literal is the sign bit, the
// test the fast loop makes most. Where two literals' codes fit in the first level together,
// the literal/length table's entry holds both (literal and base set, the second literal in bits
// 16-23, the drop bits of both, the code length of the first).
namespace inflatetable {
enum : uint32_t {
  invalid = 0,
  link = 1u << 28,
  endofblock = 1u << 29,
  base = 1u << 30,
  literal = 1u << 31,
  literalpair = literal | base,
};
constexpr unsigned litbits = 11;  // index bits of the literal/length table's first level
constexpr unsigned distbits = 10; // of the distance table's
constexpr unsigned codebits = 7;  // of the code length code's (its codes are at most 7 long)
constexpr unsigned litsize = (1u << litbits) + 288 * (1u << (15 - litbits));
constexpr unsigned distsize = (1u << distbits) + 32 * (1u << (15 - distbits));
constexpr unsigned codesize = 1u << codebits;

constexpr uint32_t dropbits(uint32_t entry) {
  return entry & 0xff;
}
constexpr uint32_t codelength(uint32_t entry) {
  return (entry >> 24) & 0xf;
}
constexpr uint32_t kind(uint32_t entry) {
  return entry & 0xf0000000u;
}
constexpr uint32_t value(uint32_t entry) {
  return (entry >> 8) & 0xffff;
}

enum class tcode { lengths, literals, distances };
// Fills table (rootbits first level) for the code given by lengths; false where zlib refuses
// the code: oversubscribed, or incomplete other than by a single code of length one (and for
// the code length code, any incomplete code but the empty one).
bool build(const uint8_t* lengths, unsigned count, tcode code, uint32_t* table, unsigned rootbits);
// Where a literal's code leaves room in the first level of a literal/length table for a whole
// second literal's code, makes the entry take both. Worth its cost only for long blocks.
void pairliterals(uint32_t* table, unsigned rootbits);
// The tables of the fixed code (block type 1).
const uint32_t* fixedliterals();
const uint32_t* fixeddistances();
} // namespace inflatetable

class tinflater {
public:
  tinflater();
  const uint8_t* next_in = nullptr;
  uint32_t avail_in = 0;
  uint8_t* next_out = nullptr;
  uint32_t avail_out = 0;
  const char* msg = nullptr; // the message of a data error, else null

  int inflate();
  // Back to the start of a new stream.
  void reset();

  // For resuming a stream at a block boundary (random access), like zlib's Z_BLOCK,
  // inflatePrime and inflateSetDictionary: with stopatblocks, inflate() also returns once a block
  // has ended and the next has not begun (atblockstart()); prime adds count (at most 7) bits of
  // value ahead of the input; setdictionary makes the last count (at most 32 KiB) bytes of a
  // stream's output the history that matches reach back into. Both only before the first inflate.
  bool stopatblocks = false;
  bool atblockstart() const { return mode_ == tmode::header && !inblock_ && !last_; }
  // Input bytes taken and bits of them not yet used: the stream goes on heldbits() bits before
  // next_in.
  unsigned heldbits() const { return nbits_; }
  void prime(unsigned count, uint32_t value);
  void setdictionary(const uint8_t* data, uint32_t count);

  enum class tmode : uint8_t {
    header,
    storedlengths,
    storedcopy,
    dynamicheader,
    codelengthcodes,
    codelengths,
    symbol,
    lengthextra,
    distancesymbol,
    distanceextra,
    match,
    literal,
    done,
    bad,
  };

private:
  static constexpr uint32_t windowsize = 32768;
  // Input and room the fast loop needs for a step: two refills of eight bytes; three literal
  // entries of two bytes each. A match is taken only where its copy, which may run 15 bytes
  // over, fits in the room left (matchslack).
  static constexpr uint32_t fastinput = 16;
  static constexpr uint32_t fastroom = 8;
  static constexpr uint32_t matchslack = 16;
  static constexpr uint32_t pairafter = 16 * 1024;

  int run();
  bool need(unsigned count);
  void drop(unsigned count) {
    bits_ >>= count;
    nbits_ -= count;
  }
  bool decode(const uint32_t* table, unsigned rootbits, uint32_t& entry);
  int fail(const char* text);
  bool dynamictables();
  void copymatch();
  // The fast loop, pairing the literals of a dynamic block's table once the block has made
  // pairafter bytes: most blocks of small files end before that would pay off.
  void fastloop();
  void fastrun(uint32_t room);
  void keepwindow(const uint8_t* start, uint32_t count);
  // Copies length bytes from distance back, where the start lies before this call's output.
  uint8_t* copyfromwindow(uint8_t* out, uint32_t distance, uint32_t length) const;
  // The same for the fast loop, whose copies may run 16 bytes past their end.
  uint8_t* copyfromwindowfast(uint8_t* out, uint32_t distance, uint32_t length) const;

  tmode mode_ = tmode::header;
  bool last_ = false;    // the block being read is the last one
  bool inblock_ = false; // a block's header was read and its end not yet returned at (stopatblocks)
  uint64_t bits_ = 0;    // bits taken from the input, not yet used; zero above nbits_
  unsigned nbits_ = 0;
  uint32_t left_ = 0;   // bytes left of a stored block, or of a match
  uint32_t length_ = 0; // a match's length, or the literal waiting for room
  uint32_t distance_ = 0;
  uint32_t extra_ = 0; // extra bits of the length or distance being read
  unsigned nlen_ = 0, ndist_ = 0, ncode_ = 0, have_ = 0;
  uint8_t* outstart_ = nullptr; // where this call's output began
  const uint32_t* literals_ = nullptr;
  const uint32_t* distances_ = nullptr;
  uint32_t unpaired_ =
      0;               // bytes a dynamic block makes before its literals are paired; 0 once paired
  uint32_t whave_ = 0; // bytes of history in the window, at most windowsize
  uint32_t wnext_ = 0; // where the next byte goes in the window
  uint8_t lengths_[320]{};
  uint32_t codetable_[inflatetable::codesize]{};
  std::unique_ptr<uint32_t[]> littable_;
  std::unique_ptr<uint32_t[]> disttable_;
  std::unique_ptr<uint8_t[]> window_;
};

} // namespace pckx
