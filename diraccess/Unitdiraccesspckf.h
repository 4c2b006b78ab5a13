// The PCK format driver of the directory tree: the loading of its entry table into the engine.
#pragma once

#include <cstdint>
#include <string>

#include "diraccess/Unitdiraccessarchive.h"
#include "format/pckformat.h"

namespace pckx {

class tdiraccesspckf : public tdiraccessarchive {
public:
  bool init() override;
  void readdirectory() override;

  bool shortlayout = false; // 12-byte entries
};

} // namespace pckx
