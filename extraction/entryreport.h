// What extraction and its test tell as they go, entry by entry: pck prints it on the console,
// the Python module collects it for the script.
#pragma once

#include <string>

#include "extraction/copy.h"
#include "extraction/placement.h"

class tentryreport {
public:
  // The entry at place was refused or failed, for reason.
  virtual void failed(const tplaced& place, const std::string& reason) = 0;
  // A file entry was dealt with, whatever came of it.
  virtual void entrydone() {}
  // Told the bytes read as the entries are copied; nullptr for none.
  virtual pckx::tcopyprogress* copyprogress() { return nullptr; }

protected:
  ~tentryreport() = default;
};
