#include "platform/stdinfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/filestream.h"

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

bool copyall(int from, int to) {
  std::vector<char> block(1 << 20);
  for (;;) {
    ssize_t got = ::read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, block.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put <= 0) {
        return false;
      }
      done += put;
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
  static tfiledescriptor spool;
  int fd = unlinkedtemporary();
  if (fd < 0 || (spool = tfiledescriptor(fd), !copyall(STDIN_FILENO, fd))) {
    error = std::strerror(errno);
    return "";
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace pckx
