#include "platform/stdstreams.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/native.h"

namespace pckx {

namespace stdstreams {
namespace {

constexpr size_t outlimit = 64 * 1024;

std::string& pending() {
  static std::string text;
  return text;
}

// Kept while pending() changes or is written; a thread may print while another walks.
std::mutex& pendinglock() {
  static std::mutex lock;
  return lock;
}

// Writes all of text to fd; the failure, of the kind nospace when nothing could be written.
tsyserror writeall(int fd, std::string_view text) {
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

void out(std::string_view text) {
  std::unique_lock lock(pendinglock());
  pending().append(text);
  if (pending().size() >= outlimit) {
    lock.unlock();
    flushout();
  }
}

void flushout() {
  std::string text;
  std::lock_guard lock(pendinglock());
  text.swap(pending());
  if (tsyserror error = writeall(STDOUT_FILENO, text)) {
    throw EInOutError("write", error);
  }
}

void flushoutbeforeexit() {
  std::unique_lock lock(pendinglock(), std::try_to_lock);
  std::string_view text = pending();
  while (lock.owns_lock() && !text.empty()) {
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

void err(std::string_view text) {
  writeall(STDERR_FILENO, text);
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
