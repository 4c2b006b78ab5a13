#include "platform/inputfile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filetree.h"
#include "platform/native.h"

namespace pckx {

std::unique_ptr<tinputfile> tinputfile::open(const std::string& name, tsyserror& error) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = lastsyserror();
    return nullptr;
  }
  error = {};
  return std::unique_ptr<tinputfile>(new tinputfile(tnativehandle::adopt(fd), name));
}

int32_t tinputfile::readat(int64_t position, void* buffer, int32_t count) {
  char* bytes = static_cast<char*>(buffer);
  int32_t total = 0;
  while (total < count) {
    ssize_t got = ::pread(tnativehandle::fd(file_), bytes + total,
                          static_cast<size_t>(count - total), position + total);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw esystemerror(name_, lastsyserror());
    }
    if (got == 0) {
      break;
    }
    total += static_cast<int32_t>(got);
  }
  return total;
}

int32_t tinputfile::Read(void* buffer, int32_t count) {
  int32_t got = readat(position_, buffer, count);
  position_ += got;
  return got;
}

int32_t tinputfile::Seek(int32_t offset, uint16_t origin) {
  int64_t base = origin == seekfromcurrent ? position_ : 0;
  if (origin == seekfromend) {
    struct stat info;
    base = ::fstat(tnativehandle::fd(file_), &info) == 0 ? info.st_size : 0;
  }
  position_ = std::max<int64_t>(0, base + offset);
  return static_cast<int32_t>(position_);
}

} // namespace pckx
