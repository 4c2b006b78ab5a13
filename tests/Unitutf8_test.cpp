/*
 * Checks a UTF-8 decoder in two forms, one that raises an exception and one that returns a fault
 * code, and a search for bytes of 0x80 and above. A fixed table of byte strings goes through both
 * forms and settles which message wins when a sequence breaks several rules. Random texts then go
 * through both forms and a second decoder written differently, which judges acceptance and decoded
 * text but not the kind of fault. The byte search has its own test at the end.
 */
#include "text/Unitutf8.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/exceptions.h"

using namespace pckx;

using namespace std::string_literals;

namespace {

// What utf8decode gives: the text, or the message of the exception it raised.
struct outcome {
  std::u16string text;
  std::string message;
};

// Turns the raising form into a plain value, so one comparison covers success and failure. An
// exception not derived from Exception passes through and fails the test.
outcome decodeoutcome(const std::string& bytes) {
  try {
    return {utf8decode(bytes), ""};
  } catch (const Exception& e) {
    EXPECT_STREQ(e.classname(), "Exception");
    return {u"", e.message()};
  }
}

struct decodecase {
  std::string bytes;
  std::u16string expected;
  std::string message; // empty when the text decodes
};

const std::vector<decodecase> decodecases = {
    // Accepted.
    {""s, u""s, ""},
    {"a\0b"s, u"a\0b"s, ""},
    {"\xC3\xA9"s, u"\u00E9"s, ""},
    {"\xC2\xA0"s, u"\u00A0"s, ""},
    {"\xDF\xBF"s, u"\u07FF"s, ""},
    {"\xE2\x82\xAC"s, u"\u20AC"s, ""},
    {"\xE0\xA0\x80"s, u"\u0800"s, ""},
    {"\xED\x9F\xBF"s, u"\uD7FF"s, ""},
    {"\xEE\x80\x80"s, u"\uE000"s, ""},
    {"\xEF\xB7\x90"s, u"\uFDD0"s, ""},
    {"\xEF\xB7\xAF"s, u"\uFDEF"s, ""},
    {"\xEF\xBF\xBD"s, u"\uFFFD"s, ""},
    {"\xF0\x9F\x98\x80"s, u"\xD83D\xDE00"s, ""},
    {"\xF0\x90\x80\x80"s, u"\xD800\xDC00"s, ""},
    {"\xF4\x8F\xBF\xBF"s, u"\xDBFF\xDFFF"s, ""},
    {"\xF0\x9F\xBF\xBE"s, u"\xD83F\xDFFE"s, ""},
    {"\xF3\xBF\xBF\xBF"s, u"\xDBBF\xDFFF"s, ""},
    {"abcdefghij\xC3\xA9klmnopqrstu"s, u"abcdefghij\u00E9klmnopqrstu"s, ""},
    // Lead bytes that start no sequence.
    {"\x80"s, u""s, "utf-8 sequence without starting character"},
    {"abc\xBF"s, u""s, "utf-8 sequence without starting character"},
    {"\xC0\x80"s, u""s, "invalid character in utf-8 stream"},
    {"\xC1\xBF"s, u""s, "invalid character in utf-8 stream"},
    {"\xF5\x80\x80\x80"s, u""s, "invalid character in utf-8 stream"},
    {"\xF8"s, u""s, "invalid character in utf-8 stream"},
    {"\xFF"s, u""s, "invalid character in utf-8 stream"},
    // Cut off, ahead of every test of the following bytes.
    {"\xC3"s, u""s, "string termination inside utf-8 sequence"},
    {"\xE0\x80"s, u""s, "string termination inside utf-8 sequence"},
    {"\xE2\x41"s, u""s, "string termination inside utf-8 sequence"},
    {"\xF0\x80\x80"s, u""s, "string termination inside utf-8 sequence"},
    // Overlong, judged by the second byte ahead of the other following bytes.
    {"\xE0\x80\x80"s, u""s, "overlong utf-8 sequence"},
    {"\xE0\x9F\x41"s, u""s, "overlong utf-8 sequence"},
    {"\xF0\x80\x80\x80"s, u""s, "overlong utf-8 sequence"},
    {"\xF0\x8F\x41\x41"s, u""s, "overlong utf-8 sequence"},
    // A following byte outside 0x80 to 0xBF, ahead of the value checks.
    {"\xC3\x41"s, u""s, "incomplete utf-8 sequence"},
    {"\xC3\xC3\xA9"s, u""s, "incomplete utf-8 sequence"},
    {"\xE0\x41\x80"s, u""s, "incomplete utf-8 sequence"},
    {"\xE2\x82\x41"s, u""s, "incomplete utf-8 sequence"},
    {"\xED\xA0\x41"s, u""s, "incomplete utf-8 sequence"},
    {"\xF0\x9F\x98\x41"s, u""s, "incomplete utf-8 sequence"},
    {"\xF4\x90\x80\xC0"s, u""s, "incomplete utf-8 sequence"},
    // Values.
    {"\xC2\x80"s, u""s, "invalid character"},
    {"\xC2\x9F"s, u""s, "invalid character"},
    {"abcdefghijk\xC3\xA9\xC2\x80"s, u""s, "invalid character"},
    {"\xED\xA0\x80"s, u""s, "utf-16 surrogate in utf-8"},
    {"\xED\xBF\xBF"s, u""s, "utf-16 surrogate in utf-8"},
    {"\xEF\xBF\xBE"s, u""s, "invalid character found"},
    {"\xEF\xBF\xBF"s, u""s, "invalid character found"},
    {"\xF4\x90\x80\x80"s, u""s, "out of range character"},
};

TEST(utf8decode, decodesorraisesthefirstproblem) {
  for (const auto& c : decodecases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    outcome got = decodeoutcome(c.bytes);
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.text, c.expected);
  }
}

TEST(utf8decode, corereportsthesamedecision) {
  for (const auto& c : decodecases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // Starts filled to show that the call replaces the old text, and leaves it empty on a fault,
    // since every refused case expects u"".
    std::u16string out = u"left over";
    utf8fault fault = utf8decodeinto(c.bytes, out);
    EXPECT_EQ(utf8message(fault), c.message);
    EXPECT_EQ(out, c.expected);
  }
}

// An independent decision: standard UTF-8 by the count of leading one bits, then the two
// extra rules, C1 controls and U+FFFE/U+FFFF.
std::optional<std::u16string> referencedecode(const std::string& text) {
  std::vector<uint32_t> points;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<uint8_t>(text[i]);
    // Gives 0 for ASCII, 1 for a following byte, 2 to 4 for a lead byte of that length, and 5 or
    // more for bytes that start nothing. 0xE2 is 11100010, so 3.
    auto length = static_cast<size_t>(std::countl_one(lead));
    if (length == 0) {
      points.push_back(lead);
      ++i;
      continue;
    }
    // The length is bounded here, before it indexes shortest or drives the loop over the following
    // bytes. The subtraction cannot wrap, as i is below the size.
    if (length == 1 || length > 4 || text.size() - i < length) {
      return std::nullopt;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC it is 0x0F, leaving 2; the
    // following bytes make that 0x82 and then 0x20AC.
    uint32_t point = lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      auto byte = static_cast<uint8_t>(text[i + k]);
      if (std::countl_one(byte) != 1) {
        return std::nullopt;
      }
      point = point << 6 | (byte & 0x3Fu);
    }
    constexpr uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The smallest value per length catches overlong forms, so C0 and C1 need no test of their
    // own: C1 BF gives 0x7F, below 0x80. Likewise F5 80 80 80 gives 0x140000, above the upper
    // limit.
    if (point < shortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    if ((point >= 0x80 && point <= 0x9F) || point == 0xFFFE || point == 0xFFFF) {
      return std::nullopt;
    }
    points.push_back(point);
    i += length;
  }
  std::u16string out;
  for (uint32_t point : points) {
    if (point < 0x10000) {
      out += static_cast<char16_t>(point);
    } else {
      out += static_cast<char16_t>(0xD800 | ((point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 | (point & 0x3FF));
    }
  }
  return out;
}

// Encodes surrogates and C1 controls as readily as valid characters, because the random test needs
// such input: 0xD800 becomes ED A0 80.
void appendencoded(std::string& out, uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
    return;
  }
  int following = point < 0x800 ? 1 : point < 0x10000 ? 2 : 3;
  const uint32_t leadmarks[] = {0, 0xC0, 0xE0, 0xF0};
  // For 0x20AC two bytes follow: the lead is E0 | 2 = E2, then shifts of 6 and 0 give 82 and AC.
  out += static_cast<char>(leadmarks[following] | (point >> (6 * following)));
  for (int shift = 6 * (following - 1); shift >= 0; shift -= 6) {
    out += static_cast<char>(0x80 | ((point >> shift) & 0x3F));
  }
}

// Every choice draws on the one generator, so the texts depend on the order of calls; an added or
// removed pick changes all the texts after it.
class textmaker {
public:
  // Random bytes drawn mostly from the bytes that matter to the decoder.
  std::string randombytes() {
    static constexpr uint8_t leads[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xDF, 0xE0, 0xE1, 0xED,
                                        0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFF};
    std::string out = asciirun();
    size_t length = pick(0, 12);
    for (size_t i = 0; i < length; ++i) {
      switch (pick(0, 2)) {
      case 0:
        out += static_cast<char>(pick(0, 0x7F));
        break;
      case 1:
        out += static_cast<char>(pick(0x80, 0xBF));
        break;
      default:
        out += static_cast<char>(leads[pick(0, std::size(leads) - 1)]);
      }
    }
    return out;
  }

  // Encoded code points near the edges of every rule, then perhaps one mutation.
  std::string mutatedtext() {
    // A range is picked first and a value second, so the two values 0x1FFFE and 0x1FFFF come up as
    // often as the whole of 0x10000 to 0x10FFFF.
    static constexpr uint32_t ranges[][2] = {
        {0x00, 0x7F},       {0x80, 0x9F},         {0xA0, 0x7FF},    {0x800, 0xD7FF},
        {0xD800, 0xDFFF},   {0xE000, 0xFFFD},     {0xFFF0, 0xFFFF}, {0x10000, 0x10FFFF},
        {0x1FFFE, 0x1FFFF}, {0x10FFF0, 0x10FFFF},
    };
    std::string out = asciirun();
    size_t count = pick(1, 6);
    for (size_t i = 0; i < count; ++i) {
      const auto& range = ranges[pick(0, std::size(ranges) - 1)];
      appendencoded(out, static_cast<uint32_t>(pick(range[0], range[1])));
      out += asciirun();
    }
    mutate(out);
    return out;
  }

private:
  // Both ends are included, so a caller passing a size less one must have something to pick from.
  size_t pick(size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
  }

  // 0 to 10 7-bit bytes, so that sequences fall at every position of an 8-byte block.
  std::string asciirun() {
    std::string out(pick(0, 10), 'x');
    for (char& c : out) {
      c = static_cast<char>(pick(0, 0x7F));
    }
    return out;
  }

  // Changes at most one place, and the result may still be valid text, so the reference decoder
  // has to judge it afterwards.
  void mutate(std::string& text) {
    if (text.empty()) {
      return;
    }
    size_t at = pick(0, text.size() - 1);
    switch (pick(0, 4)) {
    case 0:
      text[at] = static_cast<char>(pick(0, 0xFF));
      break;
    case 1:
      text.erase(at, 1);
      break;
    case 2:
      text.insert(at, 1, static_cast<char>(pick(0x80, 0xFF)));
      break;
    case 3:
      // Drops the chosen byte and all after it, often cutting a sequence short; at 0 nothing is
      // left.
      text.resize(at);
      break;
    default: // left as it is
      break;
    }
  }

  // The fixed seed repeats the same texts on each run with the same standard library.
  std::mt19937 random{20240611};
};

TEST(utf8decode, randomtextagreeswithareferencedecoder) {
  textmaker maker;
  int accepted = 0;
  int rejected = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text = i % 2 == 0 ? maker.randombytes() : maker.mutatedtext();
    std::optional<std::u16string> expected = referencedecode(text);
    std::u16string out;
    utf8fault fault = utf8decodeinto(text, out);
    outcome thrown = decodeoutcome(text);
    // Only acceptance can be compared with the reference, which gives no reason for a refusal. The
    // message is compared between the two forms instead.
    ASSERT_EQ(fault == utf8fault::none, expected.has_value()) << testing::PrintToString(text);
    ASSERT_EQ(thrown.message, utf8message(fault));
    if (expected) {
      ASSERT_EQ(out, *expected) << testing::PrintToString(text);
      ASSERT_EQ(thrown.text, *expected);
      ++accepted;
    } else {
      ++rejected;
    }
  }
  // The inputs must exercise both sides.
  EXPECT_GT(accepted, 20000);
  EXPECT_GT(rejected, 20000);
}

TEST(hashighbytes, findsahighbyteatanyposition) {
  // The text sits at each offset of a buffer of high bytes, so that a read outside it or a
  // misaligned word shows.
  constexpr char lowbytes[] = {'a', 0x7F, 0x00, '/', 0x01, 'Z', 0x40, 0x3F, 0x7E};
  // 0x80 has only the top bit set, while 0x7F among the low bytes has every bit but that one.
  constexpr char highbytes[] = {'\x80', '\xC3', '\xFF'};
  for (size_t offset = 0; offset < 4; ++offset) {
    // Length 9 is a whole 8-byte word and one byte more. It is also the size of lowbytes, so a
    // longer text needs more entries there.
    for (size_t length = 0; length <= 9; ++length) {
      std::string buffer(offset + length + 8, '\x80');
      for (size_t i = 0; i < length; ++i) {
        buffer[offset + i] = lowbytes[i];
      }
      // The view looks into buffer, so the writes below show through it; the buffer must not be
      // resized while it is in use.
      std::string_view text(buffer.data() + offset, length);
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
      EXPECT_FALSE(hashighbytes(text));
      for (size_t at = 0; at < length; ++at) {
        for (char high : highbytes) {
          buffer[offset + at] = high;
          EXPECT_TRUE(hashighbytes(text)) << "high byte at " << at;
        }
        // Puts the low byte back, so that each check has exactly one high byte inside the text.
        buffer[offset + at] = lowbytes[at];
      }
    }
  }
}

} // namespace
