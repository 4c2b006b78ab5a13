// Windows: random bytes from the system's generator (BCryptGenRandom).
#include "platform/native.h"
#include "platform/systemparts.h"

#include <bcrypt.h> // after <windows.h>, which it needs

namespace pckx {

bool systemrandombytes(unsigned char* out, size_t size) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
         0;
}

uint64_t processnumber() {
  return GetCurrentProcessId();
}

} // namespace pckx
