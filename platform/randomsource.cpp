// Random bytes on every system: the system's generator (posix/randomsource.cpp,
// windows/randomsource.cpp), and where it fails a stream of our own.
#include "platform/randomsource.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/systemparts.h"

namespace pckx {

namespace {

// The last resort: a splitmix64 stream seeded from the clock, the process and addresses.
void frommixture(unsigned char* out, size_t size) {
  uint64_t state =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
      (processnumber() << 32) ^ reinterpret_cast<uintptr_t>(out) ^
      reinterpret_cast<uintptr_t>(&frommixture);
  for (size_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    std::memcpy(out + i, &z, std::min<size_t>(8, size - i));
  }
}

} // namespace

void systemrandom(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  if (!systemrandombytes(bytes, size)) {
    frommixture(bytes, size);
  }
}

} // namespace pckx
