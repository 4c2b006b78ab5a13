/*
 * Turns the ending signals into ordinary reads on a separate thread. The constructor blocks them,
 * opens a signalfd and an eventfd and starts run, which polls both. stopwaiting writes to the
 * eventfd and joins the thread; after that it does nothing, so finish and the destructor can both
 * call it.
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

} // namespace

tsignalwatch::tsignalwatch(std::function<void(int)> onsignal) : onsignal_(std::move(onsignal)) {
  sigset_t set = endingsignals();
  // Blocked before the thread starts, since a new thread inherits the mask; an unblocked signal
  // could take its usual action instead of reaching the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_ = tfiledescriptor(::signalfd(-1, &set, SFD_CLOEXEC));
  stop_ = tfiledescriptor(::eventfd(0, EFD_CLOEXEC));
  if (signals_.get() < 0 || stop_.get() < 0) {
    // Without the watch the signals end the run as they always did.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  thread_ = std::thread([this] { run(); });
}

tsignalwatch::~tsignalwatch() {
  stopwaiting();
  if (!finished_) {
    sigset_t set = endingsignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void tsignalwatch::stopwaiting() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

void tsignalwatch::finish() {
  stopwaiting();
  finished_ = true;
}

void tsignalwatch::run() {
  pollfd waits[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // Looked at first: when a stop and a signal are both ready, the signal stays pending and
    // onsignal_ is not called.
    if (waits[1].revents != 0) {
      return;
    }
    signalfd_siginfo info{};
    if (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      int number = static_cast<int>(info.ssi_signo);
      // _exit follows and runs no destructors or atexit handlers, so cleanup belongs in onsignal_.
      // SIGINT, number 2, gives exit code 130.
      onsignal_(number);
      ::_exit(128 + number);
    }
  }
}

std::string signalname(int number) {
  switch (number) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "signal " + std::to_string(number);
  }
}

} // namespace pckx
