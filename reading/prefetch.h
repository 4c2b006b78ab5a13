// Converting ahead on a second thread: while a program reads an archive's entries one after the
// other, each from its start to its end, in an order it states up front, the entries that follow
// the one just opened are converted ahead into memory, so that two cores inflate at once. What
// every read gives and raises stays exactly what it is without the prefetcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pckx/pckx.h"
#include "platform/stream.h"
#include "reading/lock.h"
#include "reading/methods.h"

namespace pckx {

// Most bytes a prefetcher holds converted ahead by default.
inline constexpr int64_t prefetchbudget = 192 * 1024 * 1024;

// What the program does with the entries it opens: reads their bytes, or only checks that they
// read to their end (a simulation, a test), reading through discard and keeping nothing.
enum class tprefetchuse : uint8_t { read, check };

class tentryreadcore;

// Where an entry's data lie and how they are read.
struct tentryplace {
  tconversion conversion = nullptr;
  int32_t offset = 0;
  int32_t storedsize = 0;
  int32_t size = 0;
  treadingplan plan;
};

// What a prefetcher reads from: the archive's stream and its lock, each entry's place, and what
// a reader of the archive's face looks like (none: the entry reader itself).
struct tprefetchsource {
  tlockobject* lock = nullptr;
  tstream* stream = nullptr;
  std::function<tentryplace(int32_t)> placeof;
  std::function<std::unique_ptr<tentryreader>(std::unique_ptr<tentryreadcore>)> face;
};

class tprefetcher {
public:
  // Converts, on a thread of its own, the entries of order (indexes, in the order they will be
  // opened) whose reading plan reads ahead, from the one after each entry opened through it,
  // holding at most bytes of their data at once. Entries may be skipped, and an entry opened out
  // of order only goes without. The archive must outlive the prefetcher and keep its table as it
  // is meanwhile; its lock gets a mutex while the prefetcher lasts when it has none. For check,
  // the thread only checks the entries ahead and holds none of their data: their discards pass
  // without inflating again, while reads take the files' own steps.
  tprefetcher(tprefetchsource source, std::vector<int32_t> order, int64_t bytes = prefetchbudget,
              tprefetchuse use = tprefetchuse::read);
  tprefetcher(const tpckarchive& archive, std::vector<int32_t> order,
              int64_t bytes = prefetchbudget, tprefetchuse use = tprefetchuse::read);
  // An archive of a layer above, which gives its source through prefetchsource(archive) (the
  // directory tree's must be loaded).
  template <class A>
  requires requires(A& archive) { prefetchsource(archive); }
  tprefetcher(A& archive, std::vector<int32_t> order, int64_t bytes = prefetchbudget,
              tprefetchuse use = tprefetchuse::read)
      : tprefetcher(prefetchsource(archive), std::move(order), bytes, use) {}
  // Stops the thread; what was made ahead and not yet opened is dropped.
  ~tprefetcher();
  tprefetcher(const tprefetcher&) = delete;
  tprefetcher& operator=(const tprefetcher&) = delete;

  // A reader of the entry at index, as the archive gives it (openreader, or openentry of the
  // face) with what was made ahead for it.
  std::unique_ptr<tentryreader> openentry(int32_t index);
  // Files that got data made ahead for them so far.
  int64_t handedover() const;
  // Waits until the thread can make nothing more ahead: every job done or the budget full.
  void settle();

  class twork;

private:
  std::unique_ptr<twork> work_;
};

} // namespace pckx
