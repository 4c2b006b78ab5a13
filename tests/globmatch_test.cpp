// The patterns of pck's PATTERN and --exclude arguments, as fnmatch(3) matches them in UTF-8 on
// Linux; the Windows build matches them itself, held to the same table.
#include <gtest/gtest.h>

#include "platform/globmatch.h"

using namespace pckx;

namespace {

TEST(globmatch, matchesasfnmatchdoesinutf8) {
  const struct {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"*", "a/b/c", true}, // "*" takes "/" too
      {"*.txt", "docs/guide.txt", true},
      {"*.txt", "docs/guide.txt.bak", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"?", "", false},
      {"?", "\xC3\xA9", true}, // one character of two bytes
      {"caf?", "caf\xC3\xA9", true},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[!abc]x", "dx", true},
      {"[^abc]x", "ax", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[\xC3\xA0-\xC3\xAF]", "\xC3\xA9", true}, // a range of code points
      {"[]a]", "]", true},
      {"[]a]", "a", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a\\?", "a?", true},
      {"[", "[", true}, // not closed: itself
      {"x[", "x[", true},
      {"data/*", "data/levels/level1.dat", true},
      {"data/*/x", "data/x", false},
      {"", "", true},
      {"readme.txt", "readme.txt", true},
      {"readme.txt", "README.TXT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(globmatch(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  }
}

} // namespace
