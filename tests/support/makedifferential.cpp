// Writes the archives that the Windows build is compared on with the Linux build
// (tests/windows/differential.sh). Usage: makedifferential DIRECTORY COUNT
//   DIRECTORY/same/   archives whose names are valid on both systems: random trees (stored and
//                     deflated entries, some damaged or cut short) and one whose entry lands on
//                     the archive itself; each is extracted under the name archive.pck
//   DIRECTORY/windows/ the Windows-only cases: hazards.pck (names Windows cannot take) and
//                     case.pck (paths that differ only in case)
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace {

// Name components that are valid on both systems and never equal under Windows's case folding:
// lower-case letters only, digits and punctuation, also beyond ASCII.
std::string component(std::mt19937& random) {
  static const std::vector<std::string> pieces = {"a",
                                                  "b",
                                                  "c",
                                                  "x",
                                                  "y",
                                                  "z",
                                                  "0",
                                                  "7",
                                                  "-",
                                                  "_",
                                                  ".txt",
                                                  "data",
                                                  "\xC3\xA9",
                                                  "\xC3\xBC",
                                                  "\xD0\xB6",
                                                  "\xE6\xBC\xA2",
                                                  "\xF0\x9F\x98\x80"};
  std::string name;
  size_t length = 1 + random() % 4;
  for (size_t i = 0; i < length; ++i) {
    name += pieces[random() % pieces.size()];
  }
  return name;
}

std::string randomarchive(std::mt19937& random) {
  std::vector<std::string> directories = {""};
  std::vector<pckentry> entries;
  size_t count = 1 + random() % 40;
  for (size_t i = 0; i < count; ++i) {
    if (random() % 4 == 0) {
      directories.push_back(directories[random() % directories.size()] + component(random) + "/");
    }
    std::string name = directories[random() % directories.size()] + component(random);
    size_t size = random() % 3 == 0 ? random() % 200000 : random() % 2000;
    entries.push_back(pckfile(name,
                              testbytes(size, static_cast<uint32_t>(random()), random() % 2 == 0),
                              static_cast<int32_t>(random() % 2)));
  }
  std::string archive = writepck(entries, random() % 3 == 0);
  switch (random() % 5) {
  case 0: // cut short somewhere in the data
    archive.resize(archive.size() - random() % (archive.size() / 2 + 1));
    break;
  case 1: // a damaged byte past the table
    if (archive.size() > 2000) {
      archive[1000 + random() % (archive.size() - 1000)] ^= static_cast<char>(1 + random() % 255);
    }
    break;
  default:
    break;
  }
  return archive;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: makedifferential DIRECTORY COUNT\n";
    return 2;
  }
  const std::string directory = argv[1];
  std::filesystem::create_directories(directory + "/same");
  std::filesystem::create_directories(directory + "/windows");
  std::mt19937 random(38);
  const int count = std::stoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    writefile(directory + "/same/random" + std::to_string(i), randomarchive(random));
  }
  writefile(directory + "/same/ontoitself",
            writepck({{"first", "1"}, {"archive.pck", "over the archive"}, {"last", "2"}}));
  writefile(directory + "/windows/hazards.pck", writepck({{"nul.txt", "x"},
                                                          {"d/a:b", "x"},
                                                          {"dots.", "x"},
                                                          {"space ", "x"},
                                                          {"CON .txt", "x"},
                                                          {"com1", "x"},
                                                          {"Com\xC2\xB9", "x"},
                                                          {"lpt9.tar.gz", "x"},
                                                          {"q?", "x"},
                                                          {"console", "kept"},
                                                          {"com10", "kept"},
                                                          {".con", "kept"}}));
  writefile(
      directory + "/windows/case.pck",
      writepck(
          {{"Dir/a.txt", "1"}, {"dir/b.txt", "2"}, {"readme", "first"}, {"README", "second"}}));
  return 0;
}
