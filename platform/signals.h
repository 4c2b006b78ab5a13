// The signals that end a run (SIGINT, SIGTERM, SIGHUP), taken on a thread of their own.
//
// A signal handler may do almost nothing safely; removing files, taking locks and writing
// messages are not among it. So these signals are blocked in every thread and one thread waits
// for them (signalfd): what it runs when one comes is ordinary code, which may lock what the
// other threads lock, while they go on until the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/filehandle.h"

namespace pckx {

// The signals that end a run.
enum class tstopsignal : uint8_t { interrupt, terminate, hangup }; // SIGINT, SIGTERM, SIGHUP

class tsignalwatch {
public:
  // Blocks the three signals in the calling thread, and so in every thread it starts from now
  // on (make the watch before any other thread), and waits for them on a thread of its own.
  // When one comes, onsignal(signal) runs there and the process then ends with exit code
  // 128 + the signal's number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
  explicit tsignalwatch(std::function<void(tstopsignal)> onsignal);
  // What happens once onsignal has run.
  enum class tthen : uint8_t {
    exit,        // the process ends with 128 + the signal's number
    stopwatching // the run goes on to its own end (a server that stops cleanly)
  };
  tsignalwatch(std::function<void(tstopsignal)> onsignal, tthen then);
  tsignalwatch(const tsignalwatch&) = delete;
  tsignalwatch& operator=(const tsignalwatch&) = delete;
  // Stops waiting; the signals are taken as the system takes them again, unless finished.
  ~tsignalwatch();
  // For a program whose work is done and told: stops waiting and leaves the signals blocked until
  // the process ends, so that one that comes now neither reports a stop nor turns the finished
  // run's exit code into a signal's.
  void finish();

private:
  void run();
  void stopwaiting();

  std::function<void(tstopsignal)> onsignal_;
  tfilehandle signals_; // signalfd of the three signals
  tfilehandle stop_;    // eventfd that ends the wait
  std::thread thread_;
  bool finished_ = false;
  tthen then_ = tthen::exit;
};

// "SIGINT", "SIGTERM", "SIGHUP".
std::string signalname(tstopsignal signal);

} // namespace pckx
