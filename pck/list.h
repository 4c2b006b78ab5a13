// pck list: the entries that extraction would produce, in its order, as a table or as JSON.
#pragma once

#include "pck/command.h"

#include <string>
#include <vector>

struct tlistoptions {
  treadoptions read;
  std::string archive;
  std::vector<std::string> patterns;
  bool json = false;
  bool long_ = false;
};

int runlist(const tlistoptions& options);
