#include "platform/atomicfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pckx {

tatomicfile::tatomicfile(const std::string& name) : name_(name) {
  size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  int err = 0;
  file_ = ttemporaryfile::create(AT_FDCWD, directory + "." + last + ".", name, err);
  if (!file_) {
    throw esystemerror(name, err);
  }
  temporary_ = file_->name();
  struct stat info;
  if (::fstat(file_->file().get(), &info) == 0) {
    identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }
}

tatomicfile::~tatomicfile() = default;

void tatomicfile::writeat(int64_t position, const void* data, size_t count) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t done = ::pwrite(file_->file().get(), bytes, count, position);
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
  if (::ftruncate(file_->file().get(), size) != 0) {
    throw esystemerror(name_, errno);
  }
}

void tatomicfile::commit() {
  if (int err = file_->file().close(); err != 0) {
    throw esystemerror(name_, err);
  }
  if (int err = file_->renameto(name_, true); err != 0) {
    throw esystemerror(name_, err);
  }
}

} // namespace pckx
