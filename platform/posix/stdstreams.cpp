// POSIX: standard output and error are descriptors 1 and 2.
#include "platform/stdstreams.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/native.h"
#include "platform/systemparts.h"

namespace pckx {

namespace stdstreams {
namespace {

// Writes all of text to fd; the failure, of the kind nospace when nothing could be written.
tsyserror writefd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return put < 0 ? lastsyserror() : tsyserror::of(tsyskind::nospace);
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

} // namespace

tsyserror writeall(bool error, std::string_view text) {
  return writefd(error ? STDERR_FILENO : STDOUT_FILENO, text);
}

// What stays in pending is never written: the process ends next.
void writebeforeexit(std::string& pending) {
  std::string_view text = pending;
  while (!text.empty()) {
    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&ready, 1, 200) <= 0 || (ready.revents & POLLOUT) == 0) {
      return;
    }
    ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put <= 0) {
      return;
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
}

bool outisterminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

bool erristerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

int errcolumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

} // namespace stdstreams

} // namespace pckx
