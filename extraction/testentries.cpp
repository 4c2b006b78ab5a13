/*
 * Runs through the given entries once, reading each that is not refused, and reports and counts
 * the failures.
 */
#include "extraction/testentries.h"

#include <string>

#include "extraction/entryreading.h"

using namespace pckx;

int64_t testentries(const tpckarchive& archive, const std::vector<const tplaced*>& places,
                    tentryreport& report, const tprogressfunction& progress) {
  tentryreading reading(archive, writtenindexes(places), tprefetchuse::check);
  tprogresscounter counter(progress, workof(archive, places));
  int64_t failures = 0;
  for (const tplaced* place : places) {
    // An empty reason means the entry passed; a refused entry is never read.
    std::string reason = place->refusal ? place->refusal : reading.test(place->index, &counter);
    if (!reason.empty()) {
      ++failures;
      report.failed(*place, reason);
    }
    // Failed and refused entries count as done too.
    counter.entrydone();
  }
  counter.finish();
  return failures;
}
