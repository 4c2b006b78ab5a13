// The test of an archive's entries: each read to its end as extraction would write it, writing
// nothing: the loop that pck test and the Python module share.
#pragma once

#include <cstdint>
#include <vector>

#include "extraction/entryreport.h"
#include "extraction/placement.h"
#include "extraction/progress.h"
#include "pckx/pckx.h"

// Reads the entries at places (files of archive's placement) in that order, going on past each
// one that fails; a refused entry fails with its refusal. Tells report of each failure and
// progress of the work (raising estopped when it answers stop); the number that failed.
int64_t testentries(const pckx::tpckarchive& archive, const std::vector<const tplaced*>& places,
                    tentryreport& report, const pckx::tprogressfunction& progress = {});
