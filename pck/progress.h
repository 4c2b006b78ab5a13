// The progress line of long work (test, extract, and writing an archive for create, update,
// delete and convert): one line on standard error, drawn each time the work tells its progress
// (extraction/progress.h: a few times a second), shown only when standard error is a terminal,
// and cleared when the work ends or a diagnostic is printed (the next telling draws it again).
#pragma once

#include <chrono>
#include <string>

#include "extraction/progress.h"
#include "pck/diagnostics.h"

class tprogressline : public tstatusline {
public:
  // Whether a command that was not asked to be quiet shows the line.
  static bool wanted(bool quiet);

  explicit tprogressline(bool enabled);
  ~tprogressline();
  tprogressline(const tprogressline&) = delete;
  tprogressline& operator=(const tprogressline&) = delete;

  // What the work tells: draws the line and lets the work go on. None for a disabled line, so
  // that the work only counts.
  pckx::tprogressfunction function();
  void clear() override;

  // The line for counts after `elapsed` of the work.
  static std::string line(const pckx::tprogresscounts& counts,
                          std::chrono::steady_clock::duration elapsed);

private:
  void draw(const pckx::tprogresscounts& counts);

  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};
