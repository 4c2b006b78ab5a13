// The fast loop: symbols of a compressed block while at least fastinput bytes of input and
// fastroom bytes of room remain. Its bit buffer is refilled eight bytes at once (the bytes past
// the whole ones taken are loaded again by the next refill), up to three literal entries are
// written per refill (two to an entry where their codes are short), and matches are copied in 8- or
// 16-byte words that may run past their end into the room that remains; a match whose copy would
// not fit is left to the careful path. It stops between symbols, at a block's end or a fault,
// and gives the whole bytes it took but did not use back to the input, so the careful path goes
// on exactly where a byte-at-a-time decoder would be.
#include <algorithm>
#include <cstring>

#include "inflate/inflater.h"

namespace pckx {

using namespace inflatetable;

namespace {

inline uint64_t load64(const uint8_t* from) {
  uint64_t v;
  std::memcpy(&v, from, 8);
  return v; // little-endian machines only: bits arrive in deflate's order
}

inline void copy8(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, 8);
}

inline void copy16(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, 16);
}

inline bool isliteral(uint32_t entry) {
  return static_cast<int32_t>(entry) < 0;
}

// Writes a literal, or both of a pair (a single one writes a byte more, overwritten later).
inline uint8_t* putliterals(uint8_t* out, uint32_t entry) {
  auto both = static_cast<uint16_t>(entry >> 8);
  std::memcpy(out, &both, 2);
  return out + 1 + ((entry >> 30) & 1);
}

inline uint64_t lowbits(uint64_t v, uint32_t count) {
  return v & ((uint64_t{1} << count) - 1);
}

// Copies a match of length bytes from distance back, all of it within this call's output.
inline uint8_t* copynear(uint8_t* out, uint32_t distance, uint32_t length) {
  uint8_t* end = out + length;
  const uint8_t* from = out - distance;
  if (distance >= 16) {
    do {
      copy16(out, from);
      out += 16;
      from += 16;
    } while (out < end);
  } else if (distance >= 8) {
    do {
      copy8(out, from);
      out += 8;
      from += 8;
    } while (out < end);
  } else if (distance == 1) {
    uint64_t v = uint64_t{*from} * 0x0101010101010101u;
    do {
      std::memcpy(out, &v, 8);
      out += 8;
    } while (out < end);
  } else {
    // A period shorter than eight: the first whole periods covering eight bytes byte by byte,
    // then words from that far back, which repeat the same period.
    uint32_t step = distance * ((8 + distance - 1) / distance);
    for (uint32_t i = 0; i < step; ++i) {
      out[i] = from[i];
    }
    uint8_t* to = out + step;
    const uint8_t* source = out;
    while (to < end) {
      copy8(to, source);
      to += 8;
      source += 8;
    }
  }
  return end;
}

} // namespace

// A match that lies wholly in one piece of the window (the usual one, in the first 32 KiB of a
// call's output) is copied in 16-byte words: its source is not the output, so any distance will
// do. The words read up to 15 bytes past the match, which must still be in the window.
uint8_t* tinflater::copyfromwindowfast(uint8_t* out, uint32_t distance, uint32_t length) const {
  auto back = distance - static_cast<uint32_t>(out - outstart_);
  uint32_t at = (wnext_ - back) & (windowsize - 1);
  if (length > back || at + length + 15 > windowsize) [[unlikely]] {
    return copyfromwindow(out, distance, length);
  }
  uint8_t* end = out + length;
  const uint8_t* from = window_.get() + at;
  do {
    copy16(out, from);
    out += 16;
    from += 16;
  } while (out < end);
  return end;
}

void tinflater::fastloop() {
  while (unpaired_ > 0) {
    uint8_t* start = next_out;
    fastrun(std::min(avail_out - fastroom, unpaired_));
    auto made = static_cast<uint32_t>(next_out - start);
    if (made < unpaired_) {
      unpaired_ -= made;
      return; // the block, the input or the room ended first
    }
    unpaired_ = 0;
    inflatetable::pairliterals(littable_.get(), litbits);
    if (mode_ != tmode::symbol || avail_in < fastinput || avail_out < fastroom) {
      return;
    }
  }
  fastrun(avail_out - fastroom);
}

// Runs while out has not passed room bytes beyond next_out.
void tinflater::fastrun(uint32_t room) {
  const uint8_t* in = next_in;
  const uint8_t* const inlimit = next_in + avail_in - fastinput;
  uint8_t* out = next_out;
  uint8_t* const outlimit = next_out + room;
  uint8_t* const outend = next_out + avail_out;
  uint8_t* const begin = outstart_;
  const uint32_t* const lit = literals_;
  const uint32_t* const dist = distances_;
  uint64_t b = bits_;
  uint32_t n = nbits_;
  constexpr uint64_t litmask = (1u << litbits) - 1;
  constexpr uint64_t distmask = (1u << distbits) - 1;
  const char* fault = nullptr;

  auto refill = [&] {
    b |= load64(in) << n;
    in += (63 - n) >> 3;
    n |= 56;
  };
  auto lookup = [&](const uint32_t* table, uint64_t mask, unsigned root) {
    uint32_t e = table[b & mask];
    if (kind(e) == link) [[unlikely]] {
      e = table[value(e) + ((b >> root) & ((1u << codelength(e)) - 1))];
    }
    return e;
  };

  // The entry of the next symbol is looked up as soon as its bits are known, before the refill
  // or the copy that comes first: right after a refill all 64 bits of b hold input, and no
  // more than 48 are used before the next refill, so a code of up to 15 bits is there.
  refill();
  uint32_t e = lookup(lit, litmask, litbits);
  while (in <= inlimit && out <= outlimit) {
    refill();
    if (isliteral(e)) {
      b >>= dropbits(e);
      n -= dropbits(e);
      out = putliterals(out, e);
      e = lookup(lit, litmask, litbits);
      if (isliteral(e)) {
        b >>= dropbits(e);
        n -= dropbits(e);
        out = putliterals(out, e);
        e = lookup(lit, litmask, litbits);
        if (isliteral(e)) {
          b >>= dropbits(e);
          n -= dropbits(e);
          out = putliterals(out, e);
          e = lookup(lit, litmask, litbits);
          continue;
        }
      }
      // At most 30 bits used: a length and a distance with their extra bits need up to 48.
      refill();
    }
    if (kind(e) == base) [[likely]] {
      auto length = static_cast<uint32_t>(value(e) + (lowbits(b, dropbits(e)) >> codelength(e)));
      if (length + matchslack > static_cast<size_t>(outend - out)) [[unlikely]] {
        break; // near the end of the room: the match is left to the careful path
      }
      b >>= dropbits(e);
      n -= dropbits(e);
      uint32_t d = lookup(dist, distmask, distbits);
      if (kind(d) != base) [[unlikely]] {
        b >>= codelength(d);
        n -= codelength(d);
        fault = "invalid distance code";
        break;
      }
      auto distance = static_cast<uint32_t>(value(d) + (lowbits(b, dropbits(d)) >> codelength(d)));
      b >>= dropbits(d);
      n -= dropbits(d);
      e = lookup(lit, litmask, litbits);
      auto made = static_cast<uint32_t>(out - begin);
      if (distance <= made) [[likely]] {
        out = copynear(out, distance, length);
        continue;
      }
      if (distance > made + whave_) {
        fault = "invalid distance too far back";
        break;
      }
      out = copyfromwindowfast(out, distance, length);
      continue;
    }
    if (kind(e) == endofblock) {
      b >>= dropbits(e);
      n -= dropbits(e);
      mode_ = tmode::header;
      break;
    }
    b >>= codelength(e);
    n -= codelength(e);
    fault = "invalid literal/length code";
    break;
  }
  // Whole bytes taken but not used go back to the input.
  in -= n >> 3;
  n &= 7;
  bits_ = lowbits(b, n);
  nbits_ = n;
  avail_in -= static_cast<uint32_t>(in - next_in);
  next_in = in;
  avail_out -= static_cast<uint32_t>(out - next_out);
  next_out = out;
  if (fault != nullptr) {
    fail(fault);
  }
}

} // namespace pckx
