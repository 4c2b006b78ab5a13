// Windows: random bytes from the system's generator (BCryptGenRandom).
#include "platform/randomsource.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/native.h"

#include <bcrypt.h> // after <windows.h>, which it needs

namespace pckx {

void systemrandom(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  if (BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
      0) {
    return;
  }
  // The last resort: a splitmix64 stream seeded from the clock, the process and addresses.
  uint64_t state =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ reinterpret_cast<uintptr_t>(out);
  for (size_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    std::memcpy(bytes + i, &z, size - i < 8 ? size - i : 8);
  }
}

} // namespace pckx
