// The work ahead of extract, for the progress line: the files selected and their size.
#pragma once

#include <cstdint>
#include <vector>

#include "extraction/placement.h"
#include "extraction/selection.h"
#include "pckx/pckx.h"

struct tworkahead {
  int64_t files = 0;
  int64_t bytes = 0;
  pckx::tprogresscounts counts() const { return {0, files, 0, bytes}; }
};

tworkahead workahead(const pckx::tpckarchive& archive, const std::vector<tplaced>& order,
                     const tselection& selection);
