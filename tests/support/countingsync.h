// A synchronisation object for a lock holder that counts what is done with it.
#pragma once

#include "diraccess/Unitdiraccess.h"

using namespace pckx;

struct tsynccounts {
  int enters = 0;
  int leaves = 0;
  int destroyed = 0;
};

class tcountingsync : public tsyncobject {
public:
  explicit tcountingsync(tsynccounts& counts) : counts_(counts) {}
  void enter() override { ++counts_.enters; }
  void leave() override { ++counts_.leaves; }
  ~tcountingsync() override { ++counts_.destroyed; }

private:
  tsynccounts& counts_;
};
