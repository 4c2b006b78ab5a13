/*
 * Turns the ending signals into a callback on an ordinary thread. The constructor blocks them and
 * opens a signalfd and an eventfd; the thread polls both, passes a signal to onsignal_, then exits
 * the process or stops watching, as then_ says. stopwaiting wakes the thread through the eventfd
 * and joins it.
 */
#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/native.h"

namespace pckx {

namespace {

sigset_t endingsignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

tstopsignal stopsignalof(int number) {
  return number == SIGINT    ? tstopsignal::interrupt
         : number == SIGTERM ? tstopsignal::terminate
                             : tstopsignal::hangup;
}

} // namespace

tsignalwatch::tsignalwatch(std::function<void(tstopsignal)> onsignal)
    : tsignalwatch(std::move(onsignal), tthen::exit) {}

tsignalwatch::tsignalwatch(std::function<void(tstopsignal)> onsignal, tthen then)
    : onsignal_(std::move(onsignal)), then_(then) {
  sigset_t set = endingsignals();
  // The mask covers the calling thread and those it starts later, so threads already running can
  // still take these signals the default way.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_ = tnativehandle::adopt(::signalfd(-1, &set, SFD_CLOEXEC));
  stop_ = tnativehandle::adopt(::eventfd(0, EFD_CLOEXEC));
  if (!signals_ || !stop_) {
    // Without the watch the signals end the run as they always did.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  thread_ = std::thread([this] { run(); });
}

tsignalwatch::~tsignalwatch() {
  stopwaiting();
  // Unblocking delivers a signal still pending, which then acts as usual; after finish() the
  // signals stay blocked in this thread.
  if (!finished_) {
    sigset_t set = endingsignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void tsignalwatch::stopwaiting() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    while (::write(tnativehandle::fd(stop_), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

void tsignalwatch::finish() {
  stopwaiting();
  finished_ = true;
}

void tsignalwatch::run() {
  pollfd waits[2] = {{tnativehandle::fd(signals_), POLLIN, 0},
                     {tnativehandle::fd(stop_), POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // The stop is checked first: a signal that arrives together with it stays unread and pending.
    if (waits[1].revents != 0) {
      return;
    }
    signalfd_siginfo info{};
    if (::read(tnativehandle::fd(signals_), &info, sizeof info) ==
        static_cast<ssize_t>(sizeof info)) {
      int number = static_cast<int>(info.ssi_signo);
      // Runs outside any signal handler, so it may lock and allocate. With tthen::exit the process
      // then ends with 128 + number, 130 for SIGINT (2), without running destructors or atexit
      // handlers.
      onsignal_(stopsignalof(number));
      if (then_ == tthen::stopwatching) {
        return;
      }
      ::_exit(128 + number);
    }
  }
}

} // namespace pckx
