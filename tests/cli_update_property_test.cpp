// pck update and pck delete on random trees: after every step of a random sequence of updates
// and deletions, the archive holds exactly the bytes that pck create makes of the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/createrun.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

#ifndef UPDATE_PROPERTY_ROUNDS
#define UPDATE_PROPERTY_ROUNDS 3
#endif

namespace fs = std::filesystem;

namespace {

class tchanges {
public:
  tchanges(uint32_t seed, std::string root) : rng_(seed), root_(std::move(root)) {}

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Writes a new or changed file; its name.
  std::string writeone() {
    std::vector<std::string> files = existing(false);
    std::string name;
    if (!files.empty() && pick(2) == 0) {
      name = files[pick(files.size())];
    } else {
      do {
        name = newname();
      } while (!fits(name));
    }
    fs::create_directories(fs::path(root_ + "/" + name).parent_path());
    size_t size = pick(6) == 0 ? 1000000 + pick(1500000) : pick(6000);
    writefile(root_ + "/" + name, testbytes(size, uint32_t(rng_()), pick(2) == 0));
    return name;
  }

  // Files (or directories) below the root, relative to it.
  std::vector<std::string> existing(bool directories) const {
    std::vector<std::string> found;
    for (const std::string& path : listtree(root_)) {
      if (path.ends_with("/") == directories) {
        found.push_back(directories ? path.substr(0, path.size() - 1) : path);
      }
    }
    return found;
  }

private:
  std::string newname() {
    static const std::vector<std::string> pieces = {"a", "b", "data", "x.txt", "-", "0", "\u00e9"};
    std::string name;
    for (size_t depth = pick(3); depth > 0; --depth) {
      name += pieces[pick(pieces.size())] + "/";
    }
    return name + pieces[pick(pieces.size())] + std::to_string(pick(100));
  }

  // Whether name can be a file: no file where it needs a directory, no directory of its name.
  bool fits(const std::string& name) const {
    if (fs::exists(root_ + "/" + name)) {
      return false;
    }
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      if (fs::is_regular_file(root_ + "/" + name.substr(0, slash))) {
        return false;
      }
    }
    return true;
  }

  std::mt19937 rng_;
  std::string root_;
};

TEST(cliupdateproperty, eachstepgivescreatesbytes) {
  const std::vector<std::vector<std::string>> optionsets = {
      {}, {"-1"}, {"--store"}, {"--layout", "12"}};
  for (uint32_t round = 0; round < UPDATE_PROPERTY_ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tscratch scratch;
    const std::string src = scratch / "src";
    fs::create_directories(src);
    tchanges changes(round, src);
    const std::vector<std::string>& options = optionsets[round % optionsets.size()];
    auto pckwith = [&](std::vector<std::string> args, const std::string& archive,
                       std::vector<std::string> paths) {
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(archive);
      args.push_back("--"); // names may begin with "-"
      args.insert(args.end(), paths.begin(), paths.end());
      return runpck(args, src);
    };
    // From an empty archive, or from create's archive of a first tree.
    for (size_t n = round % 2 ? 0 : 1 + changes.pick(8); n > 0; --n) {
      changes.writeone();
    }
    tcommandresult first = pckwith({"create", "-q"}, "../a.pck", {"."});
    if (first.exitcode == 2 && first.err.find("not be recognised") != std::string::npos) {
      continue; // a 12-byte table that could pass for a 20-byte one
    }
    ASSERT_EQ(first.exitcode, 0) << first.err;
    for (int step = 0; step < 8; ++step) {
      std::vector<std::string> files = changes.existing(false);
      tcommandresult run;
      if (files.empty() || changes.pick(3) != 0) {
        std::vector<std::string> paths;
        for (size_t n = 1 + changes.pick(3); n > 0; --n) {
          paths.push_back(changes.writeone());
        }
        run = pckwith({"update", "-q"}, "../a.pck", paths);
      } else {
        std::vector<std::string> directories; // those with a file below: in the archive
        for (const std::string& file : files) {
          if (size_t slash = file.rfind('/'); slash != std::string::npos) {
            directories.push_back(file.substr(0, slash));
          }
        }
        std::string gone = !directories.empty() && changes.pick(3) == 0
                               ? directories[changes.pick(directories.size())]
                               : files[changes.pick(files.size())];
        fs::remove_all(src + "/" + gone);
        run = runpck({"delete", "-q", "../a.pck", "--", gone}, src);
      }
      SCOPED_TRACE("step " + std::to_string(step));
      tcommandresult made = pckwith({"create", "-q"}, "../c.pck", {"."});
      if (made.exitcode == 2 && made.err.find("not be recognised") != std::string::npos) {
        // A 12-byte table that could pass for a 20-byte one: both refuse it.
        EXPECT_EQ(run.exitcode, 2) << run.err;
        break;
      }
      ASSERT_EQ(run.exitcode, 0) << run.err;
      ASSERT_EQ(made.exitcode, 0) << made.err;
      ASSERT_TRUE(readfile(scratch / "a.pck") == readfile(scratch / "c.pck"))
          << runpck({"list", "-l", "../a.pck"}, src).out << "\ncreate made\n"
          << runpck({"list", "-l", "../c.pck"}, src).out;
    }
  }
}

} // namespace
