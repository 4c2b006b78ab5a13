#include "extraction/progress.h"

#include <algorithm>

namespace pckx {

tprogresscounter::tprogresscounter(tprogressfunction tell, tprogresscounts totals)
    : tell_(std::move(tell)), counts_(totals) {
  counts_.entriesdone = counts_.bytesdone = 0;
  if (tell_) {
    tellnow();
  }
}

void tprogresscounter::copied(int64_t bytes) {
  counts_.bytesdone += bytes;
  tellwhendue();
}

void tprogresscounter::entrydone() {
  ++counts_.entriesdone;
  tellwhendue();
}

void tprogresscounter::reached(int64_t bytes, int64_t entries) {
  counts_.bytesdone = bytes;
  counts_.entriesdone = entries;
  tellwhendue();
}

void tprogresscounter::finish() {
  // Entries that held less than the table said (truncated, failed) are done all the same.
  counts_.entriesdone = std::max(counts_.entriesdone, counts_.entriestotal);
  counts_.bytesdone = std::max(counts_.bytesdone, counts_.bytestotal);
  if (tell_) {
    tellnow();
  }
}

void tprogresscounter::tellnow() {
  // From the start of this telling: a slow function is told again as soon as the work moves.
  next_ = std::chrono::steady_clock::now() + interval;
  if (tell_(counts_) == tprogressreply::stop) {
    throw estopped();
  }
}

} // namespace pckx
