// Extraction for Python, through the library's extraction and its safe output side: placement's
// order and refusals, the path rules, nothing written outside the target or through a link,
// whatever stands there or changes there during the run, and no file under its name that holds
// less than its entry.
#include <set>

#include "extraction/extractentries.h"
#include "extraction/safeoutput.h"
#include "platform/filetree.h"
#include "platform/pathinfo.h"
#include "python/pckxmodule.h"

using namespace pckx;

namespace pckxpython {

namespace {

// (path below the target, reason) for each entry not extracted.
class tcollected : public tentryreport {
public:
  void failed(const tplaced& place, const std::string& reason) override {
    failures.emplace_back(std::string(place.local), reason);
  }
  std::vector<std::pair<std::string, std::string>> failures;
};

// The files of order that extraction takes: those at indexes, or all.
std::vector<const tplaced*> filestaken(const std::vector<tplaced>& order,
                                       const std::set<int32_t>* wanted) {
  std::vector<const tplaced*> places = allfiles(order);
  if (wanted) {
    std::erase_if(places, [wanted](const tplaced* place) { return !wanted->count(place->index); });
  }
  return places;
}

} // namespace

std::vector<std::pair<std::string, std::string>> extractto(const tpckarchive& archive,
                                                           const std::string& root,
                                                           const std::vector<int32_t>* indexes,
                                                           const tprogressfunction& progress) {
  if (!makedirectories(root)) {
    throw esystemerror(root, tsyserror::of(tsyskind::notfound));
  }
  std::vector<tplaced> order = extractionorder(archive);
  textractchoice choice;
  std::set<int32_t> wanted;
  if (indexes) {
    // Only the files asked for, each with its directories; no directory on its own.
    wanted.insert(indexes->begin(), indexes->end());
    choice.selected = [&wanted](const tplaced& place) {
      return !place.isdir() && wanted.count(place.index) > 0;
    };
    choice.makeparents = true;
  } else {
    choice.ahead = writtenindexes(allfiles(order));
  }
  choice.progress = progress;
  choice.totals = workof(archive, filestaken(order, indexes ? &wanted : nullptr));
  tsafeoutput output(root);
  tcollected collected;
  extractentries(archive, order, output, choice, collected);
  return std::move(collected.failures);
}

} // namespace pckxpython
