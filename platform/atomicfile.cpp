#include "platform/atomicfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

int64_t tatomicfile::copyfrom(const tinputfile& source, int64_t from, int64_t count, int64_t at) {
  int64_t copied = 0;
  bool insystem = true;
  std::vector<char> buffer;
  while (copied < count) {
    auto chunk = static_cast<size_t>(std::min<int64_t>(count - copied, 1 << 30));
    loff_t in = from + copied;
    loff_t out = at + copied;
    ssize_t done = -1;
    if (insystem) {
      done = ::copy_file_range(source.descriptor(), &in, fd_.get(), &out, chunk, 0);
      if (done < 0 && errno != EINTR &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        insystem = false; // these two files cannot be copied between inside the system
        continue;
      }
    } else {
      buffer.resize(std::min<size_t>(chunk, 1 << 20));
      done = ::pread(source.descriptor(), buffer.data(), buffer.size(), in);
      if (done > 0) {
        writeat(out, buffer.data(), static_cast<size_t>(done));
      }
    }
    if (done == 0) {
      break;
    }
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw esystemerror(name_, errno);
    }
    copied += done;
  }
  return copied;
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
