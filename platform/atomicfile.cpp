#include "platform/atomicfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pckx {

tatomicfile::tatomicfile(const std::string& name) : name_(name) {
  size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  temporary_ = directory + "." + last + ".XXXXXX";
  int fd = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd < 0) {
    throw esystemerror(name, errno);
  }
  fd_ = tfiledescriptor(fd);
  struct stat info;
  if (::fstat(fd, &info) == 0) {
    identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }
}

tatomicfile::~tatomicfile() {
  if (!committed_) {
    fd_.close();
    ::unlink(temporary_.c_str());
  }
}

void tatomicfile::writeat(int64_t position, const void* data, size_t count) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t done = ::pwrite(fd_.get(), bytes, count, position);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      throw esystemerror(name_, done < 0 ? errno : ENOSPC);
    }
    bytes += done;
    position += done;
    count -= static_cast<size_t>(done);
  }
}

void tatomicfile::truncate(int64_t size) {
  if (::ftruncate(fd_.get(), size) != 0) {
    throw esystemerror(name_, errno);
  }
}

void tatomicfile::commit() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_.get(), 0666 & ~mask) != 0) {
    throw esystemerror(name_, errno);
  }
  if (int err = fd_.close(); err != 0) {
    throw esystemerror(name_, err);
  }
  if (::rename(temporary_.c_str(), name_.c_str()) != 0) {
    throw esystemerror(name_, errno);
  }
  committed_ = true;
}

} // namespace pckx
