/*
 * Scans the whole table for the stored files at or below a refused entry, and falls back to the
 * entry's own path.
 */
#include "pck/refused.h"

#include "platform/codepage.h"

using namespace pckx;

std::vector<std::string> refusednames(const tdiraccessarchive& archive, const twalkentry& entry) {
  const std::u16string path = ansitowide(entry.child);
  // The slash keeps "/a" from taking in "/ab/x".
  const std::u16string below = path + u"/";
  std::vector<std::string> names;
  for (const std::unique_ptr<tdbentry>& stored : archive.entries) {
    if (stored && !stored->isdir &&
        (entry.info.isdir ? stored->name.compare(0, below.size(), below) == 0
                          : stored->name == path)) {
      names.push_back(widetoansi(stored->name).substr(1));
    }
  }
  if (names.empty()) {
    names.push_back(entry.child.substr(1));
  }
  return names;
}
