/*
 * Converts text between UTF-16 and 8-bit form without consulting the locale. Going to wide, a
 * strict UTF-8 decoder runs first, and its first fault makes the whole string start again through
 * the byte table. Going to 8-bit, surrogate pairs are joined and each code point is encoded. No
 * input raises an error, but a round trip need not give the same bytes: a lone byte E9 becomes
 * U+00E9 and comes back as C3 A9.
 */
#include "platform/codepage.h"

#include <array>
#include <cstdint>

namespace pckx {

namespace {

// Windows-1252 0x80..0x9F; the undefined bytes map to their own value.
constexpr std::array<char16_t, 32> cp1252high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Expects a code point up to 0x10FFFF that is no surrogate; the caller sees to that. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendutf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes well-formed UTF-8 into out; false at the first fault.
bool decodeutf8(std::string_view text, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Enough for any input, as no sequence gives more units than it has bytes.
  out.reserve(text.size());
  while (p < end) {
    unsigned char lead = *p++;
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      continue;
    }
    int follow;
    uint32_t cp;
    uint32_t minimum;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1, cp = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2, cp = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3, cp = lead & 0x07u, minimum = 0x10000;
    } else {
      return false;
    }
    // Must come before the loop, which reads follow bytes without looking at the end.
    if (end - p < follow) {
      return false;
    }
    for (int i = 0; i < follow; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    p += follow;
    // Catches what the lead byte lets through: E0 80 AF decodes to 0x2F, below the minimum of
    // 0x800, and ED A0 80 to the surrogate 0xD800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00. The low half needs no
      // subtraction, since the low ten bits of 0x10000 are zero.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return true;
}

} // namespace

std::string widetoansi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      appendutf8(out,
                 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
      // The low half has been used with the high one and must not be taken again as a lone
      // surrogate.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += '?';
    } else {
      appendutf8(out, unit);
    }
  }
  return out;
}

std::u16string ansitowide(std::string_view text) {
  std::u16string out;
  if (decodeutf8(text, out)) {
    return out;
  }
  // The failed attempt may have left the units decoded before the fault.
  out.clear();
  for (unsigned char byte : text) {
    out += byte >= 0x80 && byte <= 0x9F ? cp1252high[byte - 0x80] : static_cast<char16_t>(byte);
  }
  return out;
}

// Leaves UTF-8 intact, as the bytes of its longer sequences are all 0x80 or above.
std::string asciilower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

} // namespace pckx
