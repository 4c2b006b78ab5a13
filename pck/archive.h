// An archive as every pck command opens it: the file, its recognition as a PCK archive and the
// loading of its entry table, each failure told as a diagnostic.
#pragma once

#include <memory>
#include <string>

#include "diraccess/pckx.h"

class tarchive {
public:
  // Opens path and loads its table; nullptr after a diagnostic ("pck: PATH: why") when the file
  // cannot be opened, is no PCK archive or has a damaged table.
  static std::unique_ptr<tarchive> open(const std::string& path);

  const pckx::tpckarchive& pck() const { return *pck_; }
  const std::string& path() const { return path_; }

private:
  tarchive() = default;

  std::string path_;
  std::unique_ptr<pckx::tpckarchive> pck_;
};
