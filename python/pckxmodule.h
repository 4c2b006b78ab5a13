// The compiled part of the Python module: what module.cpp binds, implemented by the files named
// after each part. Nothing here holds the GIL while it reads, inflates, deflates or writes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "extraction/progress.h"
#include "pckx/pckx.h"

namespace pckxpython {

// One entry's data as the Python stream reads them. The mutex keeps the reader to one thread at
// a time, as the library asks, when a script shares one stream between threads.
class tpyreader {
public:
  tpyreader(std::shared_ptr<const pckx::tpckarchive> archive, int32_t index);
  size_t readinto(void* buffer, size_t count); // fewer only at the end
  int64_t seek(int64_t position);
  int64_t tell();
  int64_t size() const { return size_; }

private:
  std::shared_ptr<const pckx::tpckarchive> archive_;
  std::unique_ptr<pckx::tentryreader> reader_;
  std::mutex mutex_;
  int64_t size_;
};

// Raised for an entry whose data end before the size the table gives.
struct etruncated : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the entry at index whole into buffer of the entry's size; raises etruncated when the data
// end early.
void readentry(const pckx::tpckarchive& archive, int32_t index, char* buffer, int64_t size);

// Every entry that extraction would write, read to its end: (index, reason) for each failure,
// the table's own refusals included. progress is told as the entries are read.
std::vector<std::pair<int32_t, std::string>> testarchive(const pckx::tpckarchive& archive,
                                                         const pckx::tprogressfunction& progress);

// Extracts the entries at indexes (all when none given) below root, in extraction's order;
// (path below root, reason) for each entry not extracted. progress is told as the files go.
std::vector<std::pair<std::string, std::string>> extractto(const pckx::tpckarchive& archive,
                                                           const std::string& root,
                                                           const std::vector<int32_t>* indexes,
                                                           const pckx::tprogressfunction& progress);

// One entry to write: its name in the archive, and a file's path or the bytes themselves.
struct twritesource {
  std::string name;
  std::string path;                        // when frompath
  std::shared_ptr<const std::string> data; // when not frompath
  bool frompath = false;
};

struct twriteparams {
  int level = 6;
  int layout = 20;
  unsigned threads = 0;
  pckx::tprogressfunction progress; // told as the entries are written
};

// Why an archive was not written: every name that stands in the way, with the reason.
struct erefused : std::runtime_error {
  explicit erefused(std::vector<std::pair<std::string, std::string>> found)
      : std::runtime_error(textof(found)), refusals(std::move(found)) {}
  static std::string textof(const std::vector<std::pair<std::string, std::string>>& found) {
    std::string text = "archive not written:";
    for (size_t i = 0; i < found.size() && i < 5; ++i) {
      text += (i ? "; " : " ") + found[i].first + ": " + found[i].second;
    }
    return found.size() > 5 ? text + " (and " + std::to_string(found.size() - 5) + " more)" : text;
  }
  std::vector<std::pair<std::string, std::string>> refusals;
};

// Writes the archive at path from sources, sorted by name as pck create sorts them; raises
// erefused, or pckx::esystemerror for a file that cannot be read or written.
void writesources(const std::string& path, std::vector<twritesource> sources,
                  const twriteparams& params);

// pck create's scan of paths (names relative to base), then the archive written as above: the
// names written and the files left out with the reason.
struct tcreated {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> leftout;
};
tcreated createfrom(const std::string& path, const std::vector<std::string>& paths,
                    const std::string& base, const twriteparams& params);

} // namespace pckxpython
