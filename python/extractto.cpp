// Extraction for Python, through pck extract's own output side: extraction's order and its
// refusals, the path rules, nothing written outside the target or through a link, whatever
// stands there or changes there during the run, and no file under its name that holds less
// than its entry.
#include <set>

#include "extraction/safeoutput.h"
#include "pck/reading.h"
#include "pck/table.h"
#include "platform/exceptions.h"
#include "platform/filetree.h"
#include "platform/pathinfo.h"
#include "python/pckxmodule.h"

using namespace pckx;

namespace pckxpython {

namespace {

class textraction {
public:
  textraction(const tpckarchive& archive, const std::string& root, std::vector<int32_t> ahead)
      : output_(root), reading_(archive, std::move(ahead)) {}

  // Directories are made as they come when everything is extracted, and before each file when
  // some entries are; what stands in a directory's way is reported by the files below it.
  void take(const tplaced& place, bool selected, bool makeparents) {
    if (!selected) {
      return;
    }
    std::string local(place.local);
    if (place.isdir()) {
      output_.makedirectory(local);
      return;
    }
    if (place.refusal) {
      failure(local, place.refusal);
      return;
    }
    if (makeparents) {
      for (size_t slash = local.find('/'); slash != std::string::npos;
           slash = local.find('/', slash + 1)) {
        output_.makedirectory(local.substr(0, slash));
      }
    }
    failure(local, extract(place.index, local));
  }

  std::vector<std::pair<std::string, std::string>> failures;

private:
  void failure(const std::string& local, const std::string& reason) {
    if (!reason.empty()) {
      failures.emplace_back(local, reason);
    }
  }

  std::string extract(int32_t index, const std::string& local) {
    std::string reason;
    try {
      std::unique_ptr<tentryreader> reader = reading_.open(index, reason);
      if (!reader) {
        return reason;
      }
      std::unique_ptr<toutputfilebase> out = output_.createfile(local);
      // Closed by the copy when it ends, and then removed when it ended short; dropped
      // unclosed, with its temporary, when the data fail.
      reason = reading_.copy(index, *reader, out.get());
    } catch (const EInOutError& error) {
      return error.reason();
    } catch (const esystemerror& error) {
      return error.error().text();
    } catch (const Exception& error) {
      return error.message();
    }
    return reason;
  }

  tsafeoutput output_;
  tentryreading reading_;
};

} // namespace

std::vector<std::pair<std::string, std::string>> extractto(const tpckarchive& archive,
                                                           const std::string& root,
                                                           const std::vector<int32_t>* indexes) {
  if (!makedirectories(root)) {
    throw esystemerror(root, tsyserror::of(tsyskind::notfound));
  }
  std::vector<tplaced> order = extractionorder(archive);
  std::set<int32_t> wanted;
  if (indexes) {
    wanted.insert(indexes->begin(), indexes->end());
  }
  std::vector<int32_t> ahead;
  for (const tplaced& place : order) {
    if (!place.isdir() && !place.refusal && (!indexes || wanted.count(place.index))) {
      ahead.push_back(place.index);
    }
  }
  textraction extraction(archive, root, indexes ? std::vector<int32_t>{} : std::move(ahead));
  for (const tplaced& place : order) {
    extraction.take(place, !indexes || (!place.isdir() && wanted.count(place.index)),
                    indexes != nullptr);
  }
  return std::move(extraction.failures);
}

} // namespace pckxpython
