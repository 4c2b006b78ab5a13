// Windows: Ctrl+C, Ctrl+Break and closing the console come to a console control handler, which
// the system runs on a thread of its own: the same ordinary code runs there as on Linux's
// watching thread, and the process then ends with 130, as after SIGINT. Closing the console
// gives the handler a few seconds before the system ends the process itself.
#include "platform/signals.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/native.h"

namespace pckx {

namespace {

// The watch the handler reports to; null once none watches or the run is finished.
std::atomic<tsignalwatch*> watching{nullptr};
std::atomic<bool> finishedrun{false};
std::function<void(tstopsignal)>* handlerfunction = nullptr;
std::atomic<bool> stopwatchingafter{false}; // the watch's tthen::stopwatching
std::atomic<bool> stoptold{false};          // a stop has come to such a watch

BOOL WINAPI onconsoleevent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (finishedrun.load()) {
    return TRUE; // the run is over and told: the event changes nothing
  }
  if (!watching.load() || !handlerfunction) {
    return FALSE;
  }
  if (stopwatchingafter.load()) {
    if (!stoptold.exchange(true)) {
      (*handlerfunction)(tstopsignal::interrupt);
    }
    if (event == CTRL_CLOSE_EVENT) {
      // The system ends the process as soon as this returns: it waits here while the run goes
      // to its own end, which ends the process, within the few seconds the system grants.
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    return TRUE; // the run goes on to its end; a second event changes nothing
  }
  (*handlerfunction)(tstopsignal::interrupt);
  // As _exit on Linux: no destructor runs while the other threads go on holding their locks.
  TerminateProcess(GetCurrentProcess(), 130);
  return TRUE;
}

} // namespace

tsignalwatch::tsignalwatch(std::function<void(tstopsignal)> onsignal)
    : tsignalwatch(std::move(onsignal), tthen::exit) {}

tsignalwatch::tsignalwatch(std::function<void(tstopsignal)> onsignal, tthen then)
    : onsignal_(std::move(onsignal)), then_(then) {
  handlerfunction = &onsignal_;
  stopwatchingafter.store(then == tthen::stopwatching);
  watching.store(this);
  SetConsoleCtrlHandler(onconsoleevent, TRUE);
}

tsignalwatch::~tsignalwatch() {
  if (!finished_) {
    stopwaiting();
  }
}

void tsignalwatch::stopwaiting() {
  watching.store(nullptr);
  SetConsoleCtrlHandler(onconsoleevent, FALSE);
}

void tsignalwatch::finish() {
  finishedrun.store(true);
  finished_ = true;
}

void tsignalwatch::run() {}

} // namespace pckx
