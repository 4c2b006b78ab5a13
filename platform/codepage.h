// The system's 8-bit code page: conversions between 16-bit wide text and 8-bit text.
//
// Wide to 8-bit gives UTF-8; a lone surrogate becomes "?". 8-bit to wide takes the whole string
// as UTF-8 when it is well-formed (shortest form, no surrogates, nothing above U+10FFFF), and
// otherwise every byte as Windows-1252, the five bytes that Windows-1252 leaves undefined giving
// the code points of their own value. A string is never decoded half one way, half the other.
#pragma once

#include <string>
#include <string_view>

namespace pckx {

std::string widetoansi(std::u16string_view text);
std::u16string ansitowide(std::string_view text);

// The folded form of 8-bit text: "A" to "Z" lowered, every other byte unchanged.
std::string asciilower(std::string_view text);

} // namespace pckx
