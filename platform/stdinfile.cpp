#include "platform/stdinfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/filehandle.h"
#include "platform/native.h"

namespace pckx {

namespace {

// An unlinked file in TMPDIR (or /tmp), open for reading and writing; -1 with errno set.
int unlinkedtemporary() {
  const char* directory = std::getenv("TMPDIR");
  std::string dir = directory && *directory ? directory : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) {
    return fd;
  }
  std::string name = dir + "/.pck-stdin.XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    ::unlink(name.c_str());
  }
  return fd;
}

bool writeall(int to, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t put = ::write(to, data + done, size - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// Copies through memory: for standard input that splice cannot take (a terminal, a socket).
bool copythroughmemory(int from, int to) {
  std::vector<char> block(1 << 20);
  for (;;) {
    ssize_t got = ::read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0;
    }
    if (!writeall(to, block.data(), static_cast<size_t>(got))) {
      return false;
    }
  }
}

// A pipe's pages go to the file without a copy through this process.
bool copyall(int from, int to) {
  for (bool first = true;; first = false) {
    ssize_t moved = ::splice(from, nullptr, to, nullptr, 1 << 20, SPLICE_F_MOVE);
    if (moved < 0 && errno == EINTR) {
      continue;
    }
    if (moved < 0 && first && errno == EINVAL) {
      return copythroughmemory(from, to);
    }
    if (moved <= 0) {
      return moved == 0;
    }
  }
}

} // namespace

std::string seekablestdin(std::string& error) {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
    return "/proc/self/fd/0";
  }
  // The spool stays open, and so reachable by its path, for the rest of the run.
  static tfilehandle spool;
  int fd = unlinkedtemporary();
  if (fd < 0 || (spool = tnativehandle::adopt(fd), !copyall(STDIN_FILENO, fd))) {
    error = std::strerror(errno);
    return "";
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace pckx
