// pck create, the progress line: bytes added of the total, rate and time left, on standard
// error when it is a terminal, drawn at once, refreshed a few times a second and cleared at the
// end.
#pragma once

#include <chrono>
#include <cstdint>

#include "pck/diagnostics.h"

class tcreateprogress : public tstatusline {
public:
  tcreateprogress(bool wanted, int64_t totalbytes, int64_t files);
  tcreateprogress(const tcreateprogress&) = delete;
  tcreateprogress& operator=(const tcreateprogress&) = delete;
  ~tcreateprogress();

  void update(int64_t donebytes);
  // Clears the line for good.
  void finish();
  void clear() override;

private:
  bool shown_;
  int64_t total_;
  int64_t files_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};
