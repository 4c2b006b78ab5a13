/*
 * Adds up the number and sizes of the files that a selection takes from the extraction order.
 */
#include "pck/totals.h"

#include <string>

using namespace pckx;

tworkahead workahead(const tpckarchive& archive, const std::vector<tplaced>& order,
                     const tselection& selection) {
  tworkahead work;
  for (const tplaced& place : order) {
    if (place.isdir() ||
        !(selection.all() || selection.selectsanywhere(std::string(place.local)))) {
      continue;
    }
    ++work.files;
    int32_t size = archive.entries()[static_cast<size_t>(place.index)].size;
    // A negative size counts as zero, so it cannot lower the total.
    work.bytes += size > 0 ? size : 0;
  }
  return work;
}
