#include "platform/randomsource.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace pckx {

namespace {

// Fills what getrandom(2) gives; how many bytes it filled.
size_t fromgetrandom(unsigned char* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    filled += static_cast<size_t>(got);
  }
  return filled;
}

// The same from /dev/urandom, for kernels or sandboxes without getrandom.
size_t fromdevice(unsigned char* out, size_t size) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = read(fd, out + filled, size - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  close(fd);
  return filled;
}

// The last resort: a splitmix64 stream seeded from the clock, the process id and addresses.
void frommixture(unsigned char* out, size_t size) {
  uint64_t state =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(getpid()) << 32) ^ reinterpret_cast<uintptr_t>(out) ^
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
  if (fromgetrandom(bytes, size) == size || fromdevice(bytes, size) == size) {
    return;
  }
  frommixture(bytes, size);
}

} // namespace pckx
