/*
 * Keeps a progress line on standard error, redrawn in place at each call of the function it hands
 * out. While enabled, the object is registered as the status line from construction to
 * destruction. start_ is set once, so the speed is an average since construction.
 */
#include "pck/progress.h"

#include <algorithm>

#include "extraction/shown.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

using steadyclock = std::chrono::steady_clock;

// Clears the terminal's line: back to its start, erase to its end.
constexpr const char* clearline = "\r\033[K";

} // namespace

bool tprogressline::wanted(bool quiet) {
  return !quiet && stdstreams::erristerminal();
}

tprogressline::tprogressline(bool enabled) : enabled_(enabled), start_(steadyclock::now()) {
  if (enabled_) {
    setstatusline(this);
  }
}

tprogressline::~tprogressline() {
  if (enabled_) {
    clear();
    setstatusline(nullptr);
  }
}

// The function holds this, so it must not outlive the object. When disabled it is empty.
tprogressfunction tprogressline::function() {
  if (!enabled_) {
    return {};
  }
  return [this](const tprogresscounts& counts) {
    draw(counts);
    return tprogressreply::goon;
  };
}

std::string tprogressline::line(const tprogresscounts& counts, steadyclock::duration elapsed) {
  std::string text = shownbytes(counts.bytesdone) + " of " + shownbytes(counts.bytestotal) + ", " +
                     std::to_string(counts.entriesdone) + " of " +
                     std::to_string(counts.entriestotal) + " entries";
  double seconds = std::chrono::duration<double>(elapsed).count();
  // Without bytes done the rate would be 0 and the division below meaningless. With 30 of 90 MB
  // done in 10 seconds, it shows 3 MB/s and 20 seconds left.
  if (seconds >= 0.5 && counts.bytesdone > 0) {
    double rate = static_cast<double>(counts.bytesdone) / seconds;
    auto left = static_cast<int64_t>(
        static_cast<double>(std::max<int64_t>(0, counts.bytestotal - counts.bytesdone)) / rate);
    text += ", " + shownbytes(static_cast<int64_t>(rate)) + "/s, " + shownduration(left) + " left";
  }
  return text;
}

void tprogressline::draw(const tprogresscounts& counts) {
  std::string text = line(counts, steadyclock::now() - start_);
  // One column short of the width, so that the line never wraps.
  if (int columns = stdstreams::errcolumns(); columns > 1) {
    text.resize(std::min(text.size(), static_cast<size_t>(columns - 1)));
  }
  stdstreams::err(clearline + text);
  shown_ = true;
}

// Writes nothing unless a line was drawn since the last clearing.
void tprogressline::clear() {
  if (shown_) {
    stdstreams::err(clearline);
    shown_ = false;
  }
}
