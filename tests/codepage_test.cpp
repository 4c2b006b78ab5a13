/*
 * Checks the conversions between 16-bit strings and bytes, and ASCII lowercasing, against fixed
 * expected values. Going to bytes gives UTF-8, with "?" for a lone surrogate. Coming back, a
 * string is read as UTF-8 only if all of it is well formed, otherwise as Windows-1252 throughout.
 * A round trip over many code points ties both directions together.
 */
#include <gtest/gtest.h>

#include "platform/codepage.h"

using namespace pckx;

TEST(codepage, widetoansiisutf8andlonesurrogatesbecomequestionmarks) {
  struct {
    std::u16string wide;
    std::string narrow;
  } cases[] = {
      {u"", ""},
      {u"/data/a.bin", "/data/a.bin"},
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "?x"},
      {u"x" + std::u16string(1, char16_t(0xDC00)), "x?"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widetoansi(c.wide), c.narrow);
  }
}

TEST(codepage, ansitowidetakeswellformedutf8elsewindows1252forthewholestring) {
  struct {
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"caf\xE9", u"caf\u00E9"},               // legacy byte
      {"\xC3\xA9\xE9", u"\u00C3\u00A9\u00E9"}, // one bad byte: the whole string is legacy
      {"\x80\x81\x8D\x8F\x90\x9D\x9F", u"\u20AC\u0081\u008D\u008F\u0090\u009D\u0178"},
      {"\xC0\x80", u"\u00C0\u20AC"},           // overlong is not UTF-8
      {"\xED\xA0\x80", u"\u00ED\u00A0\u20AC"}, // nor is a surrogate
      {"\xC2\x80", u"\u0080"},                 // but a C1 control is
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ansitowide(c.narrow), c.wide) << c.narrow;
  }
}

TEST(codepage, roundtripseverywidestringwithoutlonesurrogates) {
  std::u16string all;
  for (char32_t cp = 1; cp < 0x11000; cp += 7) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    if (cp < 0x10000) {
      all += static_cast<char16_t>(cp);
    } else {
      // 0x10006, the first value here beyond 16 bits, becomes D800 DC06. The low half needs no
      // subtraction because 0x10000 is a multiple of 0x400.
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  EXPECT_EQ(ansitowide(widetoansi(all)), all);
}

TEST(codepage, asciilowertouchesonlyasciiletters) {
  EXPECT_EQ(asciilower("/DATA/A.TXT"), "/data/a.txt");
  // The bytes C3 84 are a capital A with diaeresis and stay; @ [ ` { border the two letter ranges,
  // so an off-by-one range check would show.
  EXPECT_EQ(asciilower("\xC3\x84@[`{Z"), "\xC3\x84@[`{z");
}
