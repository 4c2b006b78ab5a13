// POSIX: what is at a path.
#include "platform/pathinfo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/systemparts.h"

namespace pckx {

// Each answer comes from a fresh system call, so the path may have changed by the time it is used.
const char pathseparators[] = "/";

// lstat does not follow a final link, so a dangling link counts as existing.
bool pathexists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool isdirectorypath(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string openfailure(const std::string& path) {
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return std::strerror(errno);
  }
  ::close(fd);
  return "";
}

} // namespace pckx
