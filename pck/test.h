// pck test: every entry read to its end, each failing one reported, the run going on past it.
#pragma once

#include "pck/command.h"

#include <string>
#include <vector>

struct ttestoptions {
  treadoptions read;
  std::vector<std::string> archives;
  bool quiet = false;
};

int runtest(const ttestoptions& options);
