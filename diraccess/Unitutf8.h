// Strict UTF-8 decoding and the test for text without high bytes.
#pragma once

#include <string>
#include <string_view>

// True when some byte of text is 0x80 or above.
bool hashighbytes(std::string_view text);

// Strict UTF-8 to UTF-16: shortest form, scalar values only, and neither U+0080 to U+009F nor
// U+FFFE and U+FFFF. Raises Exception with the kind of problem at the first fault.
std::u16string utf8decode(std::string_view text);
