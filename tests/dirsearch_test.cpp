/*
 * Checks wildcard matching on plain strings, then the file search built on such patterns in a
 * scratch directory. Only "*" and "?" are special, and case counts. The search returns bare names
 * in sorted order, not paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/dirsearch.h"
#include "tests/support/scratch.h"

using namespace pckx;

TEST(wildcard, matchesstarandquestionmarkonly) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "a.pck", true},
      {"*.pck", "a.pck", true},
      {"*.pck", "a.PCK", false},
      {"?.pck", "ab.pck", false},
      {"a?c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {"a\\b", "a\\b", true},
      {"**x", "x", true},
      {"*a", "aaa", true},
      {"?", "", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcardmatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST(directorysearch, reportsregularfilessortedandpassesoverdirectories) {
  tscratch scratch;
  for (const char* name : {"b.pck", "a.pck", ".hidden.pck", "c.txt"}) {
    writefile(scratch / name, "x");
  }
  std::filesystem::create_directory(scratch / "dir.pck");
  std::filesystem::create_symlink(scratch / "a.pck", scratch / "link.pck");
  std::filesystem::create_symlink(scratch / "dir.pck", scratch / "dirlink.pck");
  // A fifo is neither a regular file nor a directory, so it must be missing from the results
  // although its name matches "*.pck".
  ASSERT_EQ(::mkfifo((scratch / "fifo.pck").c_str(), 0600), 0);

  // "*" also matches a leading dot, and a link counts as what it points to: link.pck is listed,
  // dirlink.pck is not.
  EXPECT_EQ(findfiles(scratch / "*.pck"),
            (std::vector<std::string>{".hidden.pck", "a.pck", "b.pck", "link.pck"}));
  EXPECT_EQ(findfiles(scratch / "?.pck"), (std::vector<std::string>{"a.pck", "b.pck"}));
  EXPECT_EQ(findfiles(scratch / "dir.pck"), std::vector<std::string>{});
  EXPECT_EQ(findfiles(scratch / "missing/*"), std::vector<std::string>{});
}
