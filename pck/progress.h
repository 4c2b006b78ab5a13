// The progress line of long work (test and extract): one line on standard error that updates
// itself a few times a second, shown only when standard error is a terminal, and cleared when
// the work ends or a diagnostic is printed (the next refresh draws it again).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "extraction/copy.h"
#include "pck/diagnostics.h"

using namespace pckx;

class tprogress : public tcopyprogress, public tstatusline {
public:
  // Whether a command that was not asked to be quiet shows the line.
  static bool wanted(bool quiet);

  // Draws the line at once when enabled, for the work of totalbytes bytes in totalentries
  // entries; a disabled line does nothing.
  tprogress(bool enabled, int64_t totalbytes, int64_t totalentries);
  ~tprogress();
  tprogress(const tprogress&) = delete;
  tprogress& operator=(const tprogress&) = delete;

  bool enabled() const { return enabled_; }
  void copied(int64_t bytes) override;
  void entrydone();
  void clear() override;

  // The line as drawn after `elapsed` of the work.
  std::string line(std::chrono::steady_clock::duration elapsed) const;

  // Time between two refreshes.
  static constexpr std::chrono::milliseconds refresh{200};

private:
  void tick();
  void draw();

  bool enabled_;
  bool shown_ = false;
  int64_t totalbytes_, totalentries_;
  int64_t bytes_ = 0, entries_ = 0;
  std::chrono::steady_clock::time_point start_, next_;
};
