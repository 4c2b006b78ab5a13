#include "pck/interrupt.h"

#include <mutex>

#include "extraction/shown.h"
#include "platform/stdstreams.h"
#include "platform/temporaries.h"

using namespace pckx;

namespace {

struct tactivity {
  std::mutex mutex;
  std::string what;
  std::string doing;
};

tactivity& activity() {
  static tactivity* now = new tactivity; // never destroyed: a signal may come while pck exits
  return *now;
}

// Runs on the thread that takes the signal, while the others go on: the temporary files are
// removed under their own lock, which stays taken until the process has gone.
void oninterrupt(tstopsignal signal) {
  std::vector<std::string> removed = removetemporaries();
  std::string text = stdstreams::erristerminal() ? "\r\x1b[K" : "";
  {
    std::lock_guard lock(activity().mutex);
    text += "pck: ";
    if (!activity().what.empty()) {
      text += activity().what + ": ";
    }
    text += "stopped by " + signalname(signal);
    if (!activity().doing.empty()) {
      text += " while " + activity().doing;
    }
    text += "\n";
  }
  for (const std::string& file : removed) {
    text += "pck: " + shownpath(file) + ": unfinished; removed\n";
  }
  stdstreams::flushoutbeforeexit(); // the paths --verbose printed for the files that are done
  stdstreams::err(text);
}

} // namespace

std::unique_ptr<tsignalwatch> watchsignals() {
  return std::make_unique<tsignalwatch>(oninterrupt);
}

void setactivity(const std::string& what, const std::string& doing) {
  std::lock_guard lock(activity().mutex);
  activity().what = shownpath(what);
  activity().doing = doing;
}
