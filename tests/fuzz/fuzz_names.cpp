// Fuzz target: entry names. The strict decoder is held against an independent decision
// (well-formed UTF-8 without C1 controls and without U+FFFE and U+FFFF), and a table made from
// the input's lines is given its names.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"
#include "text/Unitutf8.h"

using namespace pckx;

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// The reference decoder: code point by code point, by the definition of well-formed UTF-8.
bool referencedecode(std::string_view text, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // A lead byte that is a continuation byte (0x80 to 0xBF) or 0xF8 and above gets length 0 and
    // is refused below.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // Checked before the loop below, so that byte(i + k) stays inside text when a sequence is cut
    // short.
    if (length == 0 || i + length > text.size()) {
      return false;
    }
    // Keeps the lead byte's payload bits: for length 2 the mask is 0x1F, so C3 A9 gives 3, then 3
    // << 6 | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length; a smaller value is an overlong form: C0 AF gives 0x2F, below 0x80, and is
    // refused.
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
        (cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) {
      return false;
    }
    // UTF-16 needs a surrogate pair here: 0x1F600 becomes D83D DE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::u16string decoded, expected;
  bool valid = referencedecode(text, expected);
  check((utf8decodeinto(text, decoded) == utf8fault::none) == valid);
  // After a refusal expected still holds the characters before the fault, so the texts are
  // compared only for valid input.
  check(!valid || decoded == expected);
  check(hashighbytes(text) == std::any_of(text.begin(), text.end(), [](char c) {
          return static_cast<unsigned char>(c) >= 0x80;
        }));

  tdiraccessarchive archive;
  size_t start = 0;
  // With <= an empty input, or one ending in a newline, still gives a last entry named "/";
  // without a further newline end is text.size(), and start then passes it.
  while (start <= text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    auto entry = std::make_unique<tdbentry>();
    entry->rawname = "/" + std::string(text.substr(start, end - start));
    archive.entries.push_back(std::move(entry));
    start = end + 1;
  }
  archive.decodenames();
  for (const auto& entry : archive.entries) {
    std::u16string strict;
    bool utf8 = referencedecode(entry->rawname, strict);
    // The fallback is decided name by name: one malformed line must not change how the others
    // decode.
    check(entry->name == (utf8 ? strict : ansitowide(entry->rawname)));
  }
  return 0;
}
