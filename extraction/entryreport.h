// What extraction and its test tell of the entries that fail: pck prints it on the console, the
// Python module collects it for the script. Their progress goes to a progress function
// (extraction/progress.h).
#pragma once

#include <string>

#include "extraction/placement.h"

class tentryreport {
public:
  // The entry at place was refused or failed, for reason.
  virtual void failed(const tplaced& place, const std::string& reason) = 0;

protected:
  ~tentryreport() = default;
};
