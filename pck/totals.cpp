#include "pck/totals.h"

#include "platform/codepage.h"

using namespace pckx;

tworkahead workahead(const tdiraccessarchive& archive, const tselection& selection) {
  tworkahead work;
  for (const auto& entry : archive.entries) {
    if (entry && !entry->isdir &&
        (selection.all() || selection.selectsanywhere(widetoansi(entry->name).substr(1)))) {
      ++work.files;
      work.bytes += entry->size > 0 ? entry->size : 0;
    }
  }
  return work;
}
