// Prints the names of the hostile table of COUNT entries (tests/support/hostiletables.h), one a
// line in table order, without the leading "/": makehostile COUNT. The benchmark kit packs them.
// The adversary behind them costs COUNT squared / 4 steps: about half a minute for 200,000.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/hostiletables.h"

int main(int argc, char** argv) {
  long count = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (count < 2) {
    std::fprintf(stderr, "usage: makehostile COUNT (at least 2)\n");
    return 2;
  }
  for (const std::string& name : hostilenames(static_cast<size_t>(count))) {
    std::printf("%s\n", name.c_str() + 1);
  }
  return 0;
}
