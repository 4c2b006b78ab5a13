// Fuzz target: our inflater against zlib's inflate, call by call. The input's first byte says
// how many steps follow (one to eight), each two bytes that set how much more input becomes
// available and how much room the call has; the rest is the deflate stream. Any difference
// traps.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/inflatediff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  size_t count = 1 + data[0] % 8;
  if (size < 1 + 2 * count) {
    return 0;
  }
  std::vector<tinflatestep> steps(count);
  for (size_t i = 0; i < count; ++i) {
    steps[i] = {inflatestepsize(data[1 + 2 * i]), inflatestepsize(data[2 + 2 * i])};
  }
  size_t start = 1 + 2 * count;
  std::string diff = inflatediff(data + start, size - start, steps);
  if (!diff.empty()) {
    std::fprintf(stderr, "inflate differs from zlib: %s\n", diff.c_str());
    __builtin_trap();
  }
  return 0;
}
