// Converting ahead on a second thread: while a program reads an archive's files one after the
// other, each from its start to its end, the converted files that follow the one just opened are
// converted ahead into memory, so that two cores inflate at once. What every read gives, raises
// and writes to the console stays exactly what it is without the prefetcher.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "diraccess/Unitdiraccessarchive.h"

namespace pckx {

// Most bytes a prefetcher holds converted ahead by default.
inline constexpr int64_t prefetchbudget = 192 * 1024 * 1024;

class tprefetcher {
public:
  // Converts, on a thread of its own, the converted files larger than readaheadblocksize that
  // follow each file opened through it in table order (the order of a walk through the listing),
  // holding at most bytes of their data at once. archive must be loaded, outlive the prefetcher,
  // and keep its table as it is meanwhile; its files are read under its lock, which gets a mutex
  // while the prefetcher lasts when it has none.
  tprefetcher(tdiraccessarchive& archive, int64_t bytes = prefetchbudget);
  // Stops the thread; what was made ahead and not yet opened is dropped.
  ~tprefetcher();
  tprefetcher(const tprefetcher&) = delete;
  tprefetcher& operator=(const tprefetcher&) = delete;

  // archive.openfile(path); the file gets what was made ahead for it.
  std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string& path);
  // Files that got data made ahead for them so far.
  int64_t handedover() const;
  // Waits until the thread can make nothing more ahead: every job done or the budget full.
  void settle();

private:
  class twork;
  std::unique_ptr<twork> work_;
};

} // namespace pckx
