// Standard output's buffer on every system; posix/stdstreams.cpp and windows/stdstreams.cpp
// write it and know the terminal.
#include "platform/stdstreams.h"

#include <mutex>
#include <string>

#include "platform/exceptions.h"
#include "platform/systemparts.h"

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

} // namespace

void out(std::string_view text) {
  std::unique_lock lock(pendinglock());
  pending().append(text);
  if (pending().size() >= outlimit) {
    // flushout takes the same non-recursive mutex, so keeping it here would deadlock.
    lock.unlock();
    flushout();
  }
}

void flushout() {
  std::string text;
  std::lock_guard lock(pendinglock());
  text.swap(pending());
  if (tsyserror error = writeall(false, text)) {
    throw EInOutError("write", error);
  }
}

void flushoutbeforeexit() {
  std::unique_lock lock(pendinglock(), std::try_to_lock);
  if (lock.owns_lock()) {
    writebeforeexit(pending());
  }
}

void err(std::string_view text) {
  writeall(true, text);
}

} // namespace stdstreams

} // namespace pckx
