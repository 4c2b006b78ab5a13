// POSIX: each step is taken relative to a descriptor opened with O_PATH.
#include "platform/beneath.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/native.h"

namespace pckx {

namespace {

constexpr int directoryflags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Cleared once the kernel has said that it has no openat2 (before Linux 5.6).
std::atomic<bool> hasopenat2{true};

// openat2's answer: 0 with opened set, an errno, or ENOSYS when it cannot be used.
int openat2beneath(int dir, const std::string& relative, tfilehandle& opened) {
  open_how how{};
  how.flags = directoryflags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere in the tree raced with the lookup; it is safe to try again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
      opened = tnativehandle::adopt(static_cast<int>(fd));
      return 0;
    }
    if (errno != EAGAIN && errno != EINTR) {
      return errno;
    }
  }
  return ENOSYS;
}

// walkbeneath on descriptors: 0 with opened set, else an errno.
int walk(int dir, const std::string& relative, tfilehandle& opened) {
  tfilehandle current;
  int at = dir;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    size_t end = slash == std::string::npos ? relative.size() : slash;
    std::string component = relative.substr(start, end - start);
    int fd = ::openat(at, component.c_str(), directoryflags | O_NOFOLLOW);
    if (fd < 0) {
      return errno;
    }
    tfilehandle next = tnativehandle::adopt(fd);
    // With O_PATH, O_NOFOLLOW opens a final link itself; it is no directory to go on from.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      return errno;
    }
    if (!S_ISDIR(status.st_mode)) {
      return ELOOP;
    }
    current = std::move(next);
    at = fd;
    start = end + 1;
  }
  opened = std::move(current);
  return 0;
}

} // namespace

tsyserror openroot(const std::string& path, tfilehandle& dir) {
  int fd = ::open(path.empty() ? "." : path.c_str(), directoryflags);
  if (fd < 0) {
    return lastsyserror();
  }
  dir = tnativehandle::adopt(fd);
  return {};
}

tsyserror walkbeneath(const tfilehandle& dir, const std::string& relative, tfilehandle& opened) {
  return tsyserror::fromcode(walk(tnativehandle::fd(dir), relative, opened));
}

tsyserror openbeneath(const tfilehandle& dir, const std::string& relative, tfilehandle& opened) {
  if (hasopenat2.load(std::memory_order_relaxed)) {
    int err = openat2beneath(tnativehandle::fd(dir), relative, opened);
    if (err != ENOSYS) {
      return tsyserror::fromcode(err);
    }
    hasopenat2.store(false, std::memory_order_relaxed);
  }
  return walkbeneath(dir, relative, opened);
}

tsyserror statat(const tfilehandle& dir, const std::string& name, tfilestatus& status) {
  struct stat info {};
  if (::fstatat(tnativehandle::fd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastsyserror();
  }
  status.kind = kindofmode(info.st_mode);
  status.size = info.st_size;
  status.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return {};
}

tsyserror makedirectoryat(const tfilehandle& dir, const std::string& name) {
  return ::mkdirat(tnativehandle::fd(dir), name.c_str(), 0777) == 0 ? tsyserror() : lastsyserror();
}

} // namespace pckx
