// Windows: the C library has no fnmatch; the patterns are matched here as fnmatch(3) matches
// them in a UTF-8 locale without flags, character by character.
#include <cstdint>
#include <string_view>

#include "platform/systemparts.h"

namespace pckx {

namespace {

// The code point at text[at] (a byte that starts no valid sequence stands for itself) and its
// length in bytes.
uint32_t codepointat(std::string_view text, size_t at, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  size_t need = first < 0x80 ? 0 : first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  if (at + need >= text.size()) {
    need = 0; // cut short by the end
  }
  uint32_t cp = need == 0 ? first : first & (0x3F >> need);
  for (size_t i = 1; i <= need; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      length = 1;
      return first;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  length = need + 1;
  return cp;
}

// Matches the set that begins after "[" at pattern[p] against c; p moves past its "]". False
// with p unmoved where the set is not closed (the "[" is then a character of its own).
bool matchset(std::string_view pattern, size_t& p, uint32_t c, bool& matched) {
  size_t at = p;
  bool negate = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  at += negate ? 1 : 0;
  bool found = false;
  bool first = true;
  while (at < pattern.size() && (first || pattern[at] != ']')) {
    first = false;
    if (pattern[at] == '\\' && at + 1 < pattern.size()) {
      ++at;
    }
    size_t length = 0;
    uint32_t low = codepointat(pattern, at, length);
    at += length;
    uint32_t high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      if (pattern[at] == '\\' && at + 1 < pattern.size()) {
        ++at;
      }
      high = codepointat(pattern, at, length);
      at += length;
    }
    found = found || (low <= c && c <= high);
  }
  if (at >= pattern.size()) {
    return false;
  }
  p = at + 1;
  matched = found != negate;
  return true;
}

bool matchfrom(std::string_view pattern, size_t p, std::string_view path, size_t n) {
  while (p < pattern.size()) {
    const char token = pattern[p];
    if (token == '*') {
      while (p < pattern.size() && pattern[p] == '*') {
        ++p;
      }
      if (p == pattern.size()) {
        return true;
      }
      for (size_t from = n; from <= path.size();) {
        if (matchfrom(pattern, p, path, from)) {
          return true;
        }
        if (from == path.size()) {
          break;
        }
        size_t length = 0;
        codepointat(path, from, length);
        from += length;
      }
      return false;
    }
    if (n >= path.size()) {
      return false;
    }
    size_t length = 0;
    const uint32_t c = codepointat(path, n, length);
    if (token == '?') {
      ++p;
    } else if (token == '[') {
      size_t q = p + 1;
      bool matched = false;
      if (matchset(pattern, q, c, matched)) {
        if (!matched) {
          return false;
        }
        p = q;
      } else if (c == '[') {
        ++p;
      } else {
        return false;
      }
    } else {
      if (token == '\\' && p + 1 < pattern.size()) {
        ++p;
      }
      size_t plength = 0;
      if (codepointat(pattern, p, plength) != c) {
        return false;
      }
      p += plength;
    }
    n += length;
  }
  return n == path.size();
}

} // namespace

bool matchpattern(const std::string& pattern, const std::string& path) {
  return matchfrom(pattern, 0, path, 0);
}

} // namespace pckx
