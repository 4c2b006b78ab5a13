// The names of the ending signals, as messages give them on every system ("stopped by SIGINT";
// Ctrl+C on Windows is told as SIGINT too).
#include "platform/signals.h"

namespace pckx {

std::string signalname(tstopsignal signal) {
  switch (signal) {
  case tstopsignal::interrupt:
    return "SIGINT";
  case tstopsignal::terminate:
    return "SIGTERM";
  case tstopsignal::hangup:
    break;
  }
  return "SIGHUP";
}

} // namespace pckx
