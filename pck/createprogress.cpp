/*
 * Draws one line on standard error again and again in place. update() composes and writes it,
 * clear() wipes it so that other output can take its place, and finish() wipes it and ends the
 * drawing. While it is shown, the object is registered through setstatusline, and the destructor
 * withdraws it.
 */
#include "pck/createprogress.h"

#include <cstdio>
#include <string>

#include "platform/stdstreams.h"

namespace {

constexpr auto refresh = std::chrono::milliseconds(250);

std::string bytestext(double bytes) {
  // 1536 passes the loop once and gives "1.5 KiB"; the bound on unit keeps still larger values in
  // GiB.
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

} // namespace

tcreateprogress::tcreateprogress(bool wanted, int64_t totalbytes, int64_t files)
    : shown_(wanted && stdstreams::erristerminal()), total_(totalbytes), files_(files),
      start_(std::chrono::steady_clock::now()), last_(start_) {
  if (shown_) {
    setstatusline(this);
  }
}

tcreateprogress::~tcreateprogress() {
  finish();
}

void tcreateprogress::update(int64_t donebytes) {
  auto now = std::chrono::steady_clock::now();
  // The interval counts only while a line stands, so the first update draws at once, and so does
  // the first one after clear().
  if (!shown_ || (drawn_ && now - last_ < refresh)) {
    return;
  }
  last_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  double rate = seconds > 0 ? static_cast<double>(donebytes) / seconds : 0;
  std::string line = "adding " + bytestext(static_cast<double>(donebytes)) + " of " +
                     bytestext(static_cast<double>(total_)) + " (" + std::to_string(files_) +
                     " files), " + bytestext(rate) + "/s";
  if (rate > 0) {
    line += ", " +
            std::to_string(static_cast<int64_t>(static_cast<double>(total_ - donebytes) / rate)) +
            " s left";
  }
  int columns = stdstreams::errcolumns();
  // A line that wrapped could not be wiped by "\r", which returns only to the start of the last
  // row; with 80 columns at most 79 bytes stay.
  if (columns > 1 && line.size() >= static_cast<size_t>(columns)) {
    line.resize(static_cast<size_t>(columns - 1));
  }
  stdstreams::err("\r" + line + "\x1b[K");
  drawn_ = true;
}

void tcreateprogress::clear() {
  if (drawn_) {
    stdstreams::err("\r\x1b[K");
    drawn_ = false;
  }
}

void tcreateprogress::finish() {
  clear();
  // With shown_ false, a second finish(), such as the destructor's, does not unregister a status
  // line set since.
  if (shown_) {
    setstatusline(nullptr);
    shown_ = false;
  }
}
