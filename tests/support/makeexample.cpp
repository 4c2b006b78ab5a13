// Writes the example archive that the README extracts: a few directories, stored and deflated
// files, a UTF-8 name and a legacy 8-bit name. Usage: makeexample OUTPUT
#include <iostream>

#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: makeexample OUTPUT\n";
    return 2;
  }
  std::string guide;
  for (int i = 1; i <= 60; ++i) {
    guide += "Chapter " + std::to_string(i) + ": every line of this guide deflates well.\n";
  }
  std::vector<pckentry> entries = {
      {"readme.txt", "An example archive for pckextract.\n", 0},
      {"docs/guide.txt", guide, 1},
      {"docs/images/logo.bin", testbytes(300, 7), 0},
      {"data/levels/level1.dat", testbytes(5000, 11, true), 1},
      {"data/empty.dat", "", 0},
      {"m\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.txt", "A name stored in UTF-8.\n", 1},
      {"legacy/caf\xE9.txt", "A name stored in a legacy 8-bit code page.\n", 0},
  };
  writefile(argv[1], writepck(entries));
  return 0;
}
