// The work ahead of test and extract, for the progress line: the files selected and their size.
#pragma once

#include <cstdint>

#include "diraccess/Unitdiraccessarchive.h"
#include "pck/selection.h"

using namespace pckx;

struct tworkahead {
  int64_t files = 0;
  int64_t bytes = 0;
};

tworkahead workahead(const tdiraccessarchive& archive, const tselection& selection);
