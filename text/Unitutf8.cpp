// Strict UTF-8 decoding. The checks of a sequence run in the order of the faults (utf8fault), so
// that the first problem met is the one reported, as the plain decoder of the tests does it
// (referencedecode in tests/Unitutf8_test.cpp, a code point at a time). Two departures, since every
// entry name passes through here or through hashighbytes on each loading: hashighbytes tests four
// bytes at a time, and a run of 7-bit bytes is widened eight at a time; the output is allocated
// once, at the input's length.
//
// Measured (callgrind, pckextract -simulate on the huge corpus of bench/ at scale 0.1, 200,000
// names): 1.270 G instructions, 1.284 G a byte at a time.
#include "text/Unitutf8.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "platform/exceptions.h"

namespace pckx {

namespace {

// Indexed by utf8fault; none has no message.
constexpr const char* utf8messages[] = {
    "",
    "utf-8 sequence without starting character",
    "invalid character in utf-8 stream",
    "string termination inside utf-8 sequence",
    "overlong utf-8 sequence",
    "incomplete utf-8 sequence",
    "invalid character",
    "utf-16 surrogate in utf-8",
    "invalid character found",
    "out of range character",
};
static_assert(std::size(utf8messages) == utf8faultcount + 1 &&
                  static_cast<std::size_t>(utf8fault::outofrange) == utf8faultcount,
              "one message per fault, in the order of the faults");

constexpr uint64_t highbits8 = 0x8080808080808080u;

// Widens eight 7-bit bytes when none of them is high.
bool widen8(const unsigned char* src, char16_t* dst) {
  uint64_t word;
  std::memcpy(&word, src, sizeof word);
  if ((word & highbits8) != 0) {
    return false;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // Spread each half's four bytes to four 16-bit lanes.
    for (int half = 0; half < 2; ++half) {
      uint64_t lanes = (word >> (32 * half)) & 0xFFFFFFFFu;
      lanes = (lanes | (lanes << 16)) & 0x0000FFFF0000FFFFu;
      lanes = (lanes | (lanes << 8)) & 0x00FF00FF00FF00FFu;
      std::memcpy(dst + 4 * half, &lanes, sizeof lanes);
    }
  } else {
    for (int i = 0; i < 8; ++i) {
      dst[i] = src[i];
    }
  }
  return true;
}

bool isfollowing(unsigned byte) {
  return (byte & 0xC0) == 0x80;
}

// Each decodeN handles a sequence of N bytes whose lead byte is at src; on success it appends
// the code units and moves src past the sequence. The checks run in the order of the faults.
utf8fault decode2(const unsigned char*& src, const unsigned char* end, char16_t*& dst) {
  if (end - src < 2) {
    return utf8fault::cutoff;
  }
  if (!isfollowing(src[1])) {
    return utf8fault::incomplete;
  }
  const unsigned value = ((src[0] & 0x1Fu) << 6) | (src[1] & 0x3Fu);
  if (value <= 0x9F) {
    return utf8fault::c1control;
  }
  *dst++ = static_cast<char16_t>(value);
  src += 2;
  return utf8fault::none;
}

utf8fault decode3(const unsigned char*& src, const unsigned char* end, char16_t*& dst) {
  if (end - src < 3) {
    return utf8fault::cutoff;
  }
  // The second byte alone shows an overlong form, before the following bytes are tested.
  if (src[0] == 0xE0 && (src[1] & 0xE0) == 0x80) {
    return utf8fault::overlong;
  }
  if (!isfollowing(src[1]) || !isfollowing(src[2])) {
    return utf8fault::incomplete;
  }
  const unsigned value = ((src[0] & 0x0Fu) << 12) | ((src[1] & 0x3Fu) << 6) | (src[2] & 0x3Fu);
  if (value >= 0xD800 && value <= 0xDFFF) {
    return utf8fault::surrogate;
  }
  if (value >= 0xFFFE) {
    return utf8fault::noncharacter;
  }
  *dst++ = static_cast<char16_t>(value);
  src += 3;
  return utf8fault::none;
}

utf8fault decode4(const unsigned char*& src, const unsigned char* end, char16_t*& dst) {
  if (end - src < 4) {
    return utf8fault::cutoff;
  }
  if (src[0] == 0xF0 && (src[1] & 0xF0) == 0x80) {
    return utf8fault::overlong;
  }
  if (!isfollowing(src[1]) || !isfollowing(src[2]) || !isfollowing(src[3])) {
    return utf8fault::incomplete;
  }
  const unsigned value = ((src[0] & 0x07u) << 18) | ((src[1] & 0x3Fu) << 12) |
                         ((src[2] & 0x3Fu) << 6) | (src[3] & 0x3Fu);
  if (value > 0x10FFFF) {
    return utf8fault::outofrange;
  }
  *dst++ = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
  *dst++ = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  src += 4;
  return utf8fault::none;
}

// Decodes the sequence whose lead byte, 0x80 or above, is at src.
utf8fault decodesequence(const unsigned char*& src, const unsigned char* end, char16_t*& dst) {
  const unsigned lead = src[0];
  if (lead < 0xC0) {
    return utf8fault::nostart;
  }
  if (lead < 0xC2 || lead > 0xF4) {
    return utf8fault::badlead;
  }
  if (lead < 0xE0) {
    return decode2(src, end, dst);
  }
  if (lead < 0xF0) {
    return decode3(src, end, dst);
  }
  return decode4(src, end, dst);
}

} // namespace

bool hashighbytes(std::string_view text) {
  constexpr uint32_t highbits4 = 0x80808080u;
  const char* p = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  for (; size - i >= 4; i += 4) {
    uint32_t word;
    std::memcpy(&word, p + i, sizeof word);
    if ((word & highbits4) != 0) {
      return true;
    }
  }
  for (; i < size; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0x80) != 0) {
      return true;
    }
  }
  return false;
}

const char* utf8message(utf8fault fault) {
  return utf8messages[static_cast<std::size_t>(fault)];
}

utf8fault utf8decodeinto(std::string_view text, std::u16string& out) {
  // Never more code units than bytes: one allocation, cut to size at the end.
  out.resize(text.size());
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = src + text.size();
  char16_t* const begin = out.data();
  char16_t* dst = begin;
  while (src != end) {
    if (*src < 0x80) {
      while (end - src >= 8 && widen8(src, dst)) {
        src += 8;
        dst += 8;
      }
      // At most seven 7-bit bytes remain ahead of the next high byte or the end.
      while (src != end && *src < 0x80) {
        *dst++ = *src++;
      }
      continue;
    }
    const utf8fault fault = decodesequence(src, end, dst);
    if (fault != utf8fault::none) {
      out.clear();
      return fault;
    }
  }
  out.resize(static_cast<std::size_t>(dst - begin));
  return utf8fault::none;
}

std::u16string utf8decode(std::string_view text) {
  std::u16string out;
  const utf8fault fault = utf8decodeinto(text, out);
  if (fault != utf8fault::none) {
    throw Exception(utf8message(fault));
  }
  return out;
}

} // namespace pckx
