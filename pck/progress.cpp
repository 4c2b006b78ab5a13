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

bool tprogress::wanted(bool quiet) {
  return !quiet && stdstreams::erristerminal();
}

tprogress::tprogress(bool enabled, int64_t totalbytes, int64_t totalentries)
    : enabled_(enabled), totalbytes_(totalbytes), totalentries_(totalentries),
      start_(steadyclock::now()), next_(start_) {
  if (enabled_) {
    setstatusline(this);
    tick();
  }
}

tprogress::~tprogress() {
  if (enabled_) {
    clear();
    setstatusline(nullptr);
  }
}

void tprogress::copied(int64_t bytes) {
  bytes_ += bytes;
  tick();
}

void tprogress::entrydone() {
  ++entries_;
  tick();
}

void tprogress::tick() {
  if (!enabled_) {
    return;
  }
  steadyclock::time_point now = steadyclock::now();
  if (now >= next_) {
    next_ = now + refresh;
    draw();
  }
}

std::string tprogress::line(steadyclock::duration elapsed) const {
  std::string text = shownbytes(bytes_) + " of " + shownbytes(totalbytes_) + ", " +
                     std::to_string(entries_) + " of " + std::to_string(totalentries_) + " entries";
  double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds >= 0.5 && bytes_ > 0) {
    double rate = static_cast<double>(bytes_) / seconds;
    auto left = static_cast<int64_t>(
        static_cast<double>(std::max<int64_t>(0, totalbytes_ - bytes_)) / rate);
    text += ", " + shownbytes(static_cast<int64_t>(rate)) + "/s, " + shownduration(left) + " left";
  }
  return text;
}

void tprogress::draw() {
  std::string text = line(steadyclock::now() - start_);
  // One column short of the width, so that the line never wraps.
  if (int columns = stdstreams::errcolumns(); columns > 1) {
    text.resize(std::min(text.size(), static_cast<size_t>(columns - 1)));
  }
  stdstreams::err(clearline + text);
  shown_ = true;
}

void tprogress::clear() {
  if (shown_) {
    stdstreams::err(clearline);
    shown_ = false;
    next_ = steadyclock::now();
  }
}
