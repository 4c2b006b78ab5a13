#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"

using namespace std::string_literals;

namespace {

struct namecase {
  std::string raw;
  std::u16string expected;
};

std::string repeated(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    out += part;
  }
  return out;
}

std::u16string repeated(const std::u16string& part, size_t times) {
  std::u16string out;
  for (size_t i = 0; i < times; ++i) {
    out += part;
  }
  return out;
}

TEST(decodenames, decodeseachnamewholeasutf8orthroughthecodepage) {
  const std::vector<namecase> cases = {
      {"/data/a.bin"s, u"/data/a.bin"s},
      {"/a\0b"s, u"/a\0b"s},
      {""s, u""s},
      {"/caf\xC3\xA9"s, u"/caf\u00E9"s},
      {"/\xF0\x9F\x98\x80.txt"s, u"/\xD83D\xDE00.txt"s},
      // A lone 0xE9 is cut off as UTF-8; through the code page it is Windows-1252.
      {"/caf\xE9"s, u"/caf\u00E9"s},
      // U+0080 is refused by the strict decoder; the code page takes the name as standard
      // UTF-8.
      {"/\xC2\x80"s, u"/\u0080"s},
      {"/\xEF\xBF\xBE"s, u"/\uFFFE"s},
      // A fault after many good sequences still sends the whole name through the code page:
      // every C3 A9 there becomes two Windows-1252 characters.
      {"/" + repeated("\xC3\xA9", 40) + "\xE9"s, u"/" + repeated(u"\u00C3\u00A9", 40) + u"\u00E9"},
      {"/\x80\x9F"s, u"/\u20AC\u0178"s},
  };
  tdiraccessarchive archive;
  for (const auto& c : cases) {
    archive.entries.push_back(std::make_unique<tdbentry>());
    archive.entries.back()->rawname = c.raw;
  }
  archive.decodenames();
  ASSERT_EQ(archive.entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(cases[i].raw));
    EXPECT_EQ(archive.entries[i]->name, cases[i].expected);
    EXPECT_EQ(archive.entries[i]->rawname, cases[i].raw);
  }
}

TEST(decodenames, overwritesanameandpassesoveranemptyslot) {
  tdiraccessarchive archive;
  archive.entries.push_back(std::make_unique<tdbentry>());
  archive.entries.back()->rawname = "/caf\xE9";
  archive.entries.back()->name = u"/a much longer name that was there before";
  archive.entries.push_back(nullptr);
  archive.entries.push_back(std::make_unique<tdbentry>());
  archive.entries.back()->rawname = "/x";
  archive.entries.back()->name = u"/old";
  archive.decodenames();
  EXPECT_EQ(archive.entries[0]->name, u"/caf\u00E9");
  EXPECT_EQ(archive.entries[2]->name, u"/x");
}

} // namespace
