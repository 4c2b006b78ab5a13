// The decoder's state machine. Each mode is one thing the stream holds next (a block header,
// a stored block's lengths or bytes, the parts of a dynamic block's header, a symbol, its extra
// bits, a match or literal waiting for room). A mode takes input a byte at a time and only when
// the bits it holds do not yet decide what comes next, and it stops where it lacks input or,
// for bytes to write, room. That is where zlib stops too: it reads a symbol and its extra bits
// even with no room left, goes on through block ends and headers, and notices a distance too
// far back only when it has room to copy. So each call consumes, writes and answers what zlib
// does, and a stream that ends early fails at the same read. While plenty of input and room
// remain, the fast loop takes over between symbols.
//
// Matches may reach back into earlier calls' output: the last 32 KiB written are kept in a
// circular window at the end of every call.
#include <algorithm>
#include <cstring>

#include "inflate/inflater.h"

namespace pckx {

using namespace inflatetable;

namespace {
// The order of the code length code's lengths (RFC 1951, 3.2.7).
constexpr uint8_t codeorder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
} // namespace

tinflater::tinflater()
    : littable_(new uint32_t[litsize]), disttable_(new uint32_t[distsize]),
      window_(new uint8_t[windowsize]) {}

void tinflater::reset() {
  mode_ = tmode::header;
  last_ = false;
  inblock_ = false;
  bits_ = 0;
  nbits_ = 0;
  whave_ = 0;
  wnext_ = 0;
  msg = nullptr;
}

void tinflater::prime(unsigned count, uint32_t value) {
  bits_ |= uint64_t{value & ((1u << count) - 1)} << nbits_;
  nbits_ += count;
}

void tinflater::setdictionary(const uint8_t* data, uint32_t count) {
  count = std::min(count, windowsize);
  std::memcpy(window_.get(), data, count);
  wnext_ = count & (windowsize - 1);
  whave_ = count;
}

bool tinflater::need(unsigned count) {
  while (nbits_ < count) {
    if (avail_in == 0) {
      return false;
    }
    bits_ |= uint64_t{*next_in++} << nbits_;
    --avail_in;
    nbits_ += 8;
  }
  return true;
}

// Finds the entry of the next symbol, taking a byte only while the bits held do not decide it
// (the bits above nbits_ are zero, so an entry no longer than nbits_ is the symbol's).
bool tinflater::decode(const uint32_t* table, unsigned rootbits, uint32_t& found) {
  for (;;) {
    uint32_t e = table[bits_ & ((1u << rootbits) - 1)];
    if (kind(e) == link) {
      e = table[value(e) + ((bits_ >> rootbits) & ((1u << codelength(e)) - 1))];
    }
    if (codelength(e) <= nbits_) {
      found = e;
      return true;
    }
    if (!need(nbits_ + 1)) {
      return false;
    }
  }
}

int tinflater::fail(const char* text) {
  msg = text;
  mode_ = tmode::bad;
  return inflatedataerror;
}

int tinflater::inflate() {
  if (mode_ == tmode::done) {
    return inflatestreamend;
  }
  if (mode_ == tmode::bad) {
    return inflatedataerror;
  }
  const uint32_t inbefore = avail_in;
  outstart_ = next_out;
  int result = run();
  auto made = static_cast<uint32_t>(next_out - outstart_);
  if (made > 0 && result == inflateok) {
    keepwindow(outstart_, made);
  }
  if (result == inflateok && made == 0 && avail_in == inbefore) {
    result = inflatebuffererror;
  }
  return result;
}

int tinflater::run() {
  for (;;) {
    switch (mode_) {
    case tmode::header:
      if (last_) {
        drop(nbits_ & 7);
        mode_ = tmode::done;
        return inflatestreamend;
      }
      if (stopatblocks && inblock_) {
        inblock_ = false;
        return inflateok;
      }
      if (!need(3)) {
        return inflateok;
      }
      inblock_ = true;
      last_ = (bits_ & 1) != 0;
      switch ((bits_ >> 1) & 3) {
      case 0:
        mode_ = tmode::storedlengths;
        break;
      case 1:
        literals_ = fixedliterals();
        distances_ = fixeddistances();
        unpaired_ = 0; // paired once for all
        mode_ = tmode::symbol;
        break;
      case 2:
        mode_ = tmode::dynamicheader;
        break;
      default:
        drop(3);
        return fail("invalid block type");
      }
      drop(3);
      break;
    case tmode::storedlengths:
      drop(nbits_ & 7);
      if (!need(32)) {
        return inflateok;
      }
      if ((bits_ & 0xffff) != ((bits_ >> 16) ^ 0xffff)) {
        return fail("invalid stored block lengths");
      }
      left_ = static_cast<uint32_t>(bits_ & 0xffff);
      drop(32);
      mode_ = tmode::storedcopy;
      break;
    case tmode::storedcopy: {
      if (left_ == 0) {
        mode_ = tmode::header;
        break;
      }
      uint32_t count = std::min({left_, avail_in, avail_out});
      if (count == 0) {
        return inflateok;
      }
      std::memcpy(next_out, next_in, count);
      next_in += count;
      avail_in -= count;
      next_out += count;
      avail_out -= count;
      left_ -= count;
      break;
    }
    case tmode::dynamicheader:
      if (!need(14)) {
        return inflateok;
      }
      nlen_ = static_cast<unsigned>(bits_ & 31) + 257;
      ndist_ = static_cast<unsigned>((bits_ >> 5) & 31) + 1;
      ncode_ = static_cast<unsigned>((bits_ >> 10) & 15) + 4;
      drop(14);
      if (nlen_ > 286 || ndist_ > 30) {
        return fail("too many length or distance symbols");
      }
      have_ = 0;
      mode_ = tmode::codelengthcodes;
      break;
    case tmode::codelengthcodes:
      while (have_ < ncode_) {
        if (!need(3)) {
          return inflateok;
        }
        lengths_[codeorder[have_++]] = static_cast<uint8_t>(bits_ & 7);
        drop(3);
      }
      while (have_ < 19) {
        lengths_[codeorder[have_++]] = 0;
      }
      if (!build(lengths_, 19, tcode::lengths, codetable_, codebits)) {
        return fail("invalid code lengths set");
      }
      have_ = 0;
      mode_ = tmode::codelengths;
      break;
    case tmode::codelengths:
      if (!dynamictables()) {
        return mode_ == tmode::bad ? inflatedataerror : inflateok;
      }
      break;
    case tmode::symbol: {
      if (avail_in >= fastinput && avail_out >= fastroom) {
        fastloop();
        if (mode_ == tmode::bad) {
          return inflatedataerror;
        }
        if (mode_ != tmode::symbol) {
          break;
        }
      }
      uint32_t e;
      if (!decode(literals_, litbits, e)) {
        return inflateok;
      }
      drop(codelength(e));
      if ((e & literal) != 0) {
        length_ = value(e) & 0xff; // of a pair of literals, the first
        mode_ = tmode::literal;
        break;
      }
      switch (kind(e)) {
      case endofblock:
        mode_ = tmode::header;
        break;
      case base:
        length_ = value(e);
        extra_ = dropbits(e) - codelength(e);
        mode_ = tmode::lengthextra;
        break;
      default:
        return fail("invalid literal/length code");
      }
      break;
    }
    case tmode::lengthextra:
      if (!need(extra_)) {
        return inflateok;
      }
      length_ += static_cast<uint32_t>(bits_ & ((1u << extra_) - 1));
      drop(extra_);
      mode_ = tmode::distancesymbol;
      break;
    case tmode::distancesymbol: {
      uint32_t e;
      if (!decode(distances_, distbits, e)) {
        return inflateok;
      }
      drop(codelength(e));
      if (kind(e) != base) {
        return fail("invalid distance code");
      }
      distance_ = value(e);
      extra_ = dropbits(e) - codelength(e);
      mode_ = tmode::distanceextra;
      break;
    }
    case tmode::distanceextra:
      if (!need(extra_)) {
        return inflateok;
      }
      distance_ += static_cast<uint32_t>(bits_ & ((1u << extra_) - 1));
      drop(extra_);
      left_ = length_;
      mode_ = tmode::match;
      break;
    case tmode::match:
      if (avail_out == 0) {
        return inflateok;
      }
      if (distance_ > static_cast<uint32_t>(next_out - outstart_) + whave_) {
        return fail("invalid distance too far back");
      }
      copymatch();
      break;
    case tmode::literal:
      if (avail_out == 0) {
        return inflateok;
      }
      *next_out++ = static_cast<uint8_t>(length_);
      --avail_out;
      mode_ = tmode::symbol;
      break;
    case tmode::done:
      return inflatestreamend;
    case tmode::bad:
      return inflatedataerror;
    }
  }
}

// Reads the code lengths of a dynamic block and builds its tables; false where it lacks input
// or the lengths are refused (mode_ is then bad).
bool tinflater::dynamictables() {
  const unsigned total = nlen_ + ndist_;
  while (have_ < total) {
    uint32_t e;
    if (!decode(codetable_, codebits, e)) {
      return false;
    }
    unsigned symbol = value(e);
    unsigned length = codelength(e);
    if (symbol < 16) {
      drop(length);
      lengths_[have_++] = static_cast<uint8_t>(symbol);
      continue;
    }
    unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    if (!need(length + extra)) {
      return false;
    }
    drop(length);
    uint8_t repeated = 0;
    unsigned times = 0;
    if (symbol == 16) {
      if (have_ == 0) {
        fail("invalid bit length repeat");
        return false;
      }
      repeated = lengths_[have_ - 1];
      times = 3 + static_cast<unsigned>(bits_ & 3);
    } else if (symbol == 17) {
      times = 3 + static_cast<unsigned>(bits_ & 7);
    } else {
      times = 11 + static_cast<unsigned>(bits_ & 127);
    }
    drop(extra);
    if (have_ + times > total) {
      fail("invalid bit length repeat");
      return false;
    }
    std::memset(lengths_ + have_, repeated, times);
    have_ += times;
  }
  if (lengths_[256] == 0) {
    fail("invalid code -- missing end-of-block");
    return false;
  }
  if (!build(lengths_, nlen_, tcode::literals, littable_.get(), litbits)) {
    fail("invalid literal/lengths set");
    return false;
  }
  if (!build(lengths_ + nlen_, ndist_, tcode::distances, disttable_.get(), distbits)) {
    fail("invalid distances set");
    return false;
  }
  literals_ = littable_.get();
  distances_ = disttable_.get();
  unpaired_ = pairafter;
  mode_ = tmode::symbol;
  return true;
}

// Copies as much of the match as there is room for.
void tinflater::copymatch() {
  uint32_t count = std::min(left_, avail_out);
  auto made = static_cast<uint32_t>(next_out - outstart_);
  if (distance_ > made) {
    next_out = copyfromwindow(next_out, distance_, count);
  } else {
    const uint8_t* from = next_out - distance_;
    for (uint32_t i = 0; i < count; ++i) {
      next_out[i] = from[i];
    }
    next_out += count;
  }
  avail_out -= count;
  left_ -= count;
  if (left_ == 0) {
    mode_ = tmode::symbol;
  }
}

// The match starts before this call's output: its first bytes come from the window, in at most
// two pieces where the window wraps, the rest from this call's output.
uint8_t* tinflater::copyfromwindow(uint8_t* out, uint32_t distance, uint32_t length) const {
  auto back = distance - static_cast<uint32_t>(out - outstart_);
  uint32_t at = (wnext_ + windowsize - back) & (windowsize - 1);
  uint32_t fromwindow = std::min(back, length);
  uint32_t first = std::min(fromwindow, windowsize - at);
  std::memcpy(out, window_.get() + at, first);
  std::memcpy(out + first, window_.get(), fromwindow - first);
  out += fromwindow;
  for (uint32_t i = fromwindow; i < length; ++i, ++out) {
    *out = *(out - distance);
  }
  return out;
}

void tinflater::keepwindow(const uint8_t* start, uint32_t count) {
  if (count >= windowsize) {
    std::memcpy(window_.get(), start + count - windowsize, windowsize);
    wnext_ = 0;
    whave_ = windowsize;
    return;
  }
  uint32_t first = std::min(count, windowsize - wnext_);
  std::memcpy(window_.get() + wnext_, start, first);
  std::memcpy(window_.get(), start + first, count - first);
  wnext_ = (wnext_ + count) & (windowsize - 1);
  whave_ = std::min(whave_ + count, windowsize);
}

} // namespace pckx
