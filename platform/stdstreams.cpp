#include "platform/stdstreams.h"

#include <cerrno>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/exceptions.h"

namespace pckx {

namespace stdstreams {
namespace {

constexpr size_t outlimit = 64 * 1024;

std::string& pending() {
  static std::string text;
  return text;
}

// Writes all of text to fd; the errno of a failure, or ENOSPC when nothing could be written.
int writeall(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return put < 0 ? errno : ENOSPC;
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
  return 0;
}

} // namespace

void out(std::string_view text) {
  pending().append(text);
  if (pending().size() >= outlimit) {
    flushout();
  }
}

void flushout() {
  std::string text;
  text.swap(pending());
  if (int err = writeall(STDOUT_FILENO, text)) {
    throw EInOutError(ioerrorfromerrno(err));
  }
}

void err(std::string_view text) {
  writeall(STDERR_FILENO, text);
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
