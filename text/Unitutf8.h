// Strict UTF-8 decoding and the test for text without high bytes.
//
// The code page (platform/codepage.h) has a UTF-8 decoder of its own, and both are needed: that
// one takes any well-formed UTF-8 and otherwise reads the bytes as Windows-1252, the platform's
// 8-bit text for every string. This one decides which entry names are UTF-8 in the first place,
// by stricter rules (no C1 controls, no U+FFFE or U+FFFF) and with a message for each problem;
// names it refuses still go through the code page. The platform layer lies below the library and
// cannot use this decoder, and the two sets of rules differ by design.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pckx {

// True when some byte of text is 0x80 or above.
bool hashighbytes(std::string_view text);

// The problems the strict decoder stops at, in the order in which its checks run.
enum class utf8fault : uint8_t {
  none,
  nostart,      // lead byte 0x80 to 0xBF
  badlead,      // lead byte 0xC0, 0xC1, or 0xF5 to 0xFF
  cutoff,       // the text ends inside a sequence
  overlong,     // 0xE0 then 0x80 to 0x9F, or 0xF0 then 0x80 to 0x8F
  incomplete,   // a following byte outside 0x80 to 0xBF
  c1control,    // two-byte value U+0080 to U+009F
  surrogate,    // three-byte value U+D800 to U+DFFF
  noncharacter, // three-byte value U+FFFE or U+FFFF
  outofrange,   // four-byte value above U+10FFFF
};
inline constexpr std::size_t utf8faultcount = 9;

// The message of a fault; empty for none.
const char* utf8message(utf8fault fault);

// The strict decoder without exceptions: on success out holds the UTF-16 text and the result is
// none; otherwise out is empty and the result names the first problem. Zero bytes are ordinary
// bytes.
utf8fault utf8decodeinto(std::string_view text, std::u16string& out);

// Strict UTF-8 to UTF-16: shortest form, scalar values only, and neither U+0080 to U+009F nor
// U+FFFE and U+FFFF. Raises Exception with the kind of problem at the first fault.
std::u16string utf8decode(std::string_view text);

} // namespace pckx
