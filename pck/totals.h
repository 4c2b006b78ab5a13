// The work ahead of test and extract, for the progress line: the files selected and their size.
#pragma once

#include <cstdint>
#include <vector>

#include "extraction/placement.h"
#include "extraction/selection.h"
#include "pckx/pckx.h"

struct tworkahead {
  int64_t files = 0;
  int64_t bytes = 0;
};

tworkahead workahead(const pckx::tpckarchive& archive, const std::vector<tplaced>& order,
                     const tselection& selection);
