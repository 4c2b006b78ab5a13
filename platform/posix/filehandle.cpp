// POSIX: a tfilehandle holds a file descriptor.
#include "platform/filehandle.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/native.h"

namespace pckx {

tsyserror tfilehandle::duplicate(tfilehandle& copy) const {
  int fd = ::fcntl(tnativehandle::fd(*this), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return lastsyserror();
  }
  copy = tnativehandle::adopt(fd);
  return {};
}

tsyserror tfilehandle::close() {
  if (!valid()) {
    return {};
  }
  int fd = tnativehandle::fd(*this);
  value_ = none;
  // After EINTR the descriptor is closed all the same (Linux): no failure, and no second close.
  return ::close(fd) == 0 || errno == EINTR ? tsyserror() : lastsyserror();
}

} // namespace pckx
