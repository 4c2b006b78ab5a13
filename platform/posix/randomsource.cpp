// POSIX: random bytes from getrandom(2), or /dev/urandom where it is missing.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/systemparts.h"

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

} // namespace

bool systemrandombytes(unsigned char* out, size_t size) {
  return fromgetrandom(out, size) == size || fromdevice(out, size) == size;
}

uint64_t processnumber() {
  return static_cast<uint64_t>(getpid());
}

} // namespace pckx
