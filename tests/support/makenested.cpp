// Writes a PCK archive of COUNT empty files whose names, LENGTH bytes at most, are chains of
// one-letter components that imply about LENGTH / 2 directories each (nestednames,
// tests/support/hostiletables.h): makenested COUNT LENGTH ARCHIVE. Names are stored without the
// leading "/", so LENGTH is at most 1001.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hostiletables.h"
#include "tests/support/pckwriter.h"

int main(int argc, char** argv) {
  long count = argc == 4 ? std::strtol(argv[1], nullptr, 10) : 0;
  long length = argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (count < 1 || length < 10 || length > 1001) {
    std::fprintf(stderr, "usage: makenested COUNT LENGTH ARCHIVE (LENGTH 10 to 1001)\n");
    return 2;
  }
  std::vector<pckentry> entries;
  for (const std::string& name :
       nestednames(static_cast<size_t>(count), static_cast<size_t>(length))) {
    pckentry entry = pckfile(name.substr(1), "");
    entry.offset = 0; // nothing to read; an offset behind a large table would not be recognised
    entries.push_back(std::move(entry));
  }
  std::ofstream out(argv[3], std::ios::binary);
  out << writepck(entries);
  return out.good() ? 0 : 1;
}
