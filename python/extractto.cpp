// Extraction for Python, as pck extract makes it safe: extraction's order and its refusals, the
// path rules, no writing through a link, and no half files.
//
// Every directory on an entry's path is looked at without following links before anything is
// made in it: a link, or a file, where a directory should be refuses the entry. A file is
// written under a temporary name in its directory (created new, so never through a link) and
// renamed over its final name only once its data have been read whole and checked; a link
// standing at the final name is replaced, never followed. What this cannot guard against is
// another process changing the tree below the target while extraction runs.
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "extraction/copy.h"
#include "extraction/output.h"
#include "extraction/pathrules.h"
#include "pck/reading.h"
#include "pck/table.h"
#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "platform/filetree.h"
#include "platform/pathinfo.h"
#include "python/pckxmodule.h"

using namespace pckx;

namespace pckxpython {

namespace {

inline constexpr const char* linkinway = "a link or a file stands where a directory should be";

// An output file written whole under a temporary name; kept only when published.
class tsafefile : public toutputfilebase {
public:
  explicit tsafefile(const std::string& path)
      : file_(path), buffer_(std::make_unique<char[]>(outputbuffersize)) {}
  char* room(size_t count) override {
    if (used_ + count > outputbuffersize) {
      flush();
    }
    return buffer_.get() + used_;
  }
  void commit(size_t count) override { used_ += count; }
  void flush() override {
    if (used_ > 0) {
      file_.writeat(written_, buffer_.get(), used_);
      written_ += static_cast<int64_t>(used_);
      used_ = 0;
    }
  }
  void close() override { flush(); }
  void publish() { file_.commit(); }

private:
  tatomicfile file_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  int64_t written_ = 0;
};

class textraction {
public:
  textraction(const tpckarchive& archive, std::string root, std::vector<int32_t> ahead)
      : root_(std::move(root)), reading_(archive, std::move(ahead)) {}

  void take(const tplaced& place, bool selected) {
    std::string local(place.local);
    if (place.isdir()) {
      if (selected) {
        failure(local, makedirs(local, true));
      }
      return;
    }
    if (!selected) {
      return;
    }
    if (place.refusal) {
      failure(local, place.refusal);
      return;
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
    if (std::string reason = makedirs(local, false); !reason.empty()) {
      return reason;
    }
    std::string reason;
    try {
      std::unique_ptr<tentryreader> reader = reading_.open(index, reason);
      if (!reader) {
        return reason;
      }
      tsafefile out(root_ + "/" + local);
      reason = reading_.copy(index, *reader, &out);
      if (reason.empty()) {
        out.publish();
      }
    } catch (const esystemerror& error) {
      return systemerrortext(error.error());
    } catch (const Exception& error) {
      return error.message();
    }
    return reason;
  }

  // Makes the directories of local's path (and local itself when whole), each one checked not
  // to be a link or a file; the reason when one is.
  std::string makedirs(const std::string& local, bool whole) {
    size_t end = whole ? local.size() : local.rfind('/');
    if (end == std::string::npos) {
      return "";
    }
    for (size_t slash = local.find('/');; slash = local.find('/', slash + 1)) {
      size_t cut = std::min(slash, end);
      if (std::string reason = makedir(local.substr(0, cut)); !reason.empty()) {
        return reason;
      }
      if (slash == std::string::npos || slash >= end) {
        return "";
      }
    }
  }

  std::string makedir(const std::string& local) {
    if (auto known = checked_.find(local); known != checked_.end()) {
      return known->second;
    }
    std::string path = root_ + "/" + local;
    tfilestatus status;
    if (filestatus(path, false, status) != 0) {
      makedirectory(path);
      if (filestatus(path, false, status) != 0) {
        return checked_[local] = "cannot make the directory";
      }
    }
    return checked_[local] = status.kind == tfilekind::directory ? "" : linkinway;
  }

  std::string root_;
  tentryreading reading_;
  std::map<std::string, std::string> checked_;
};

} // namespace

std::vector<std::pair<std::string, std::string>> extractto(const tpckarchive& archive,
                                                           const std::string& root,
                                                           const std::vector<int32_t>* indexes) {
  if (!makedirectories(root)) {
    throw esystemerror(root, ENOENT);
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
    extraction.take(place, !indexes || (!place.isdir() && wanted.count(place.index)));
  }
  return std::move(extraction.failures);
}

} // namespace pckxpython
