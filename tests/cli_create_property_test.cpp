// pck create, the round trip on random trees: whatever tree it accepts, pckextract turns the
// archive back into exactly that tree. Trees have UTF-8 names, deep paths, empty and large
// files, names that sort around "/", "-" and ".", and files that differ only in case.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/createrun.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

using namespace pckx;

#ifndef CREATE_PROPERTY_ROUNDS
#define CREATE_PROPERTY_ROUNDS 4
#endif

namespace fs = std::filesystem;

namespace {

class trandomtree {
public:
  explicit trandomtree(uint32_t seed) : rng_(seed) {}

  // Adds files below root until count are made; returns the options to create it with.
  std::vector<std::string> make(const std::string& root, size_t count) {
    while (files_.size() < count) {
      addfile(root);
    }
    const std::vector<std::vector<std::string>> optionsets = {
        {}, {"--store"}, {"-1"}, {"--level", "9"}, {"--layout", "12"}};
    return optionsets[pick(optionsets.size())];
  }

private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string component() {
    static const std::vector<std::string> pieces = {
        "a",          "b",    "A",         "B",      "-",
        ".",          "_",    " ",         "z",      "0",
        "data",       "Data", "caf\u00e9", "\u00df", "\u65e5\u672c",
        "\U0001F600", "x.",   ".txt",      "a-b",    "a.b",
        "~",          "+",    "\u0416"};
    std::string name;
    do {
      name.clear();
      for (size_t n = 1 + pick(3); n > 0; --n) {
        name += pieces[pick(pieces.size())];
      }
    } while (name == "." || name == "..");
    return name;
  }

  int64_t size() {
    switch (pick(8)) {
    case 0:
      return 0;
    case 1:
      return static_cast<int64_t>(1 + pick(3000000)); // several pieces
    default:
      return static_cast<int64_t>(pick(5000));
    }
  }

  // Whether name, a file below the directories of its path, keeps the tree free of directories
  // that differ only in case from another path.
  bool fits(const std::string& name) {
    if (name.size() > 254 || folded_.count(asciilower(name))) {
      return false;
    }
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      std::string directory = name.substr(0, slash);
      auto found = folded_.find(asciilower(directory));
      if (foldedfiles_.count(asciilower(directory)) ||
          (found != folded_.end() && found->second != directory)) {
        return false;
      }
    }
    return true;
  }

  void addfile(const std::string& root) {
    std::string name;
    // Often inside a directory made before, to get wide and deep trees.
    if (!directories_.empty() && pick(3) != 0) {
      auto it = directories_.begin();
      std::advance(it, static_cast<long>(pick(directories_.size())));
      name = *it + "/";
    }
    for (size_t depth = pick(3); depth > 0; --depth) {
      name += component() + "/";
    }
    name += component();
    if (!fits(name)) {
      return;
    }
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      std::string directory = name.substr(0, slash);
      directories_.insert(directory);
      folded_.emplace(asciilower(directory), directory);
    }
    files_.insert(name);
    foldedfiles_.insert(asciilower(name));
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    writefile(root + "/" + name, testbytes(static_cast<size_t>(size()), uint32_t(rng_()), pick(2)));
  }

  std::mt19937 rng_;
  std::set<std::string> files_;
  std::set<std::string> foldedfiles_;
  std::set<std::string> directories_;
  std::map<std::string, std::string> folded_; // folded directory path to the directory
};

TEST(clicreateproperty, extractedtreeisthetreeitwasmadefrom) {
  for (uint32_t round = 0; round < CREATE_PROPERTY_ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tscratch scratch;
    trandomtree tree(round);
    std::vector<std::string> args = {"create", "-q"};
    for (const std::string& option : tree.make(scratch / "src", 5 + round % 40)) {
      args.push_back(option);
    }
    args.insert(args.end(), {"../a.pck", "."});
    tcommandresult made = runpck(args, scratch / "src");
    if (made.exitcode == 2 && made.err.find("not be recognised") != std::string::npos) {
      // A 12-byte table that could pass for a 20-byte one: refused, and nothing written.
      EXPECT_FALSE(fileexists(scratch / "a.pck"));
      continue;
    }
    ASSERT_EQ(made.exitcode, 0) << made.err;
    ASSERT_EQ(extractwithpckextract(scratch / "a.pck", scratch / "out"), 0);
    ASSERT_EQ(treecontents(scratch / "out"), treecontents(scratch / "src"));
  }
}

} // namespace
