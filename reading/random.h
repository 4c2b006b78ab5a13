// Reading any entry of an archive at any offset, for file systems and other readers that jump:
// stored data are read in place; deflated data keep checkpoints (where a deflate block begins:
// the input position, its bit, and the 32 KiB of output before it) made as the entry is first
// read, so a later read anywhere inflates at most one span from the checkpoint before it.
// Inflated spans and checkpoints are cached within fixed memory bounds, whatever the archive.
//
//   pckx::trandomaccess access(archive);              // shares the archive's state
//   size_t got = access.readat(index, offset, buffer, count);
//
// Threads: readat may be called from any number of threads at once, for one entry or several;
// spans are inflated outside every lock, so reads of different spans proceed in parallel. While
// an entry is read in order, a thread of the reader's own inflates the spans after the one being
// read, so that inflating overlaps with what the caller does with the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pckx/pckx.h"

namespace pckx {

struct trandomlimits {
  // Output between checkpoints (a checkpoint waits for the next block boundary after this).
  int64_t span = 1 << 20;
  // Bytes of inflated spans kept for later reads. With the checkpoints, libfuse's threads and
  // their allocator arenas, a mount stays under 256 MiB.
  size_t spanbytes = size_t{96} << 20;
  // Bytes of checkpoints kept; past it the least recently read entry's checkpoints go.
  size_t checkpointbytes = size_t{64} << 20;
  // Spans inflated ahead of a reader that reads an entry in order; 0 for none.
  int readaheadspans = 2;
};

class trandomaccess {
public:
  explicit trandomaccess(const tpckarchive& archive, trandomlimits limits = {});
  ~trandomaccess();
  trandomaccess(const trandomaccess&) = delete;
  trandomaccess& operator=(const trandomaccess&) = delete;

  // Up to count bytes of the entry at index from offset into buffer: the same bytes reading the
  // entry from its start yields at that offset. Fewer only at the entry's size (0 from there on).
  // Raises tpckerror: damaged (inflate's message) for a read that reaches damaged data, while
  // reads before it succeed; truncated where the archive or the deflated data end before the
  // size; io; unsupported; std::out_of_range for an index outside the table.
  size_t readat(int32_t index, int64_t offset, void* buffer, size_t count);

  // Says that the entry at index is likely to be read from its start soon, as a program reading
  // a tree file by file reads the next file: the read-ahead thread inflates its first span (the
  // whole of a small entry) and keeps it for that read. Does nothing without read-ahead.
  void prefetch(int32_t index);

  class tcache;
  class treadahead;

private:
  std::shared_ptr<const tpckarchive::tstate> state_;
  std::unique_ptr<tcache> cache_;
  std::unique_ptr<treadahead> readahead_; // uses cache_, so it goes first
};

} // namespace pckx
