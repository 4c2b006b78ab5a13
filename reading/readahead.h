// The read-ahead of streamed entries (internal).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "reading/methods.h"
#include "reading/pump.h"

namespace pckx {

// Bytes of a block made ahead, lent out instead of copied: valid while hold is kept; the block
// goes back to its budget once the run and every hold have let it go.
struct tlentbytes {
  const unsigned char* data = nullptr;
  int32_t count = 0;
  std::shared_ptr<const void> hold;
};

// The bytes that runs made ahead of their reads hold, counted where a prefetcher shares them out,
// and the blocks they gave back, kept for the next ones (and counted) so that memory is not
// handed back to the system and asked for again with every block. Its mutex and condition also
// guard the prefetcher's own state.
struct treadaheadbudget {
  explicit treadaheadbudget(int64_t bytes) : limit(bytes) {}
  std::unique_ptr<unsigned char[]> takeblock(int64_t size);
  void giveblock(std::unique_ptr<unsigned char[]> block, int64_t size) noexcept;
  // Whether a block can be taken within the limit; with the mutex held.
  bool roomforblock() const { return !spare.empty() || held + readaheadblocksize <= limit; }

  const int64_t limit;
  std::mutex mutex;
  std::condition_variable changed;
  int64_t held = 0;                                    // in runs and spare
  std::vector<std::unique_ptr<unsigned char[]>> spare; // of readaheadblocksize bytes each
};

// What a run does with the bytes it makes: keeps them in blocks, to serve reads and lend them, or
// only checks them, keeping none, to let reads whose bytes nobody looks at pass (a simulation, a
// test).
enum class trunkind : uint8_t { keeping, checking };

// A run of reads of one size from the start of a streamed entry, served from bytes that a
// converter of the run's own has made ahead, in blocks of readaheadblocksize bytes; or, for a
// checking run, let pass once its converter has gone past them without fault.
class treadahead {
public:
  // A run whose reads ask for asked bytes each, over an entry of entrysize bytes converted by
  // conversion from source; none when the converter cannot start or the reads are too large.
  static std::unique_ptr<treadahead> start(tconversion conversion, const tentrysource& source,
                                           int32_t entrysize, int32_t asked,
                                           trunkind kind = trunkind::keeping);
  // A run made before the entry is opened, reading through a source of its own, its blocks
  // counted in budget; none when the converter cannot start.
  static std::unique_ptr<treadahead>
  startahead(tconversion conversion, std::unique_ptr<tentrysource> source, int32_t entrysize,
             std::shared_ptr<treadaheadbudget> budget, trunkind kind = trunkind::keeping);

  treadahead(tconverterpump pump, int32_t entrysize, int32_t asked, trunkind kind);
  ~treadahead();
  treadahead(const treadahead&) = delete;
  treadahead& operator=(const treadahead&) = delete;

  // Serves the read of count bytes at readpos (asked bytes asked before the entry's end cut
  // them) into buffer; false when the run ends here and the read is the file's own to make.
  bool serve(int32_t readpos, void* buffer, int32_t asked, int32_t count);
  // The same read served by lending: false when serve would not serve it, or when its bytes span
  // two blocks (serve copies those).
  bool lend(int32_t readpos, int32_t asked, int32_t count, tlentbytes& lent);
  // The same read made for bytes nobody looks at: true when the run's converter got past them
  // without fault (converting as far as it needs), and the read position moves on; false when
  // the read is the file's own to make. Either kind of run lets reads pass.
  bool pass(int32_t readpos, int32_t asked, int32_t count);

  // Converts up to the end of the next block; false once the run can make nothing more.
  bool makeblock();
  // Hands a run made ahead to the file whose entry it converts, whose reads ask for asked bytes
  // and whose source it reads from now on; false when such reads are too large to run ahead.
  bool adopt(const tentrysource& source, int32_t asked);
  // The entry's size was reached or the converter stopped for good.
  bool complete() const { return ended_ || made_ >= entrysize_; }

private:
  // Whether the read can be served, converting as far as it needs.
  bool ready(int32_t readpos, int32_t asked, int32_t count);
  bool servable(int64_t end) const;
  int64_t blocksend() const;
  void addblock();
  int64_t blocksize(int64_t blockstart) const;
  void dropbefore(int32_t readpos);
  void copyout(int32_t readpos, void* buffer, int32_t count) const;
  bool checkblock();
  void convertinto(unsigned char* area, int64_t areastart, int64_t end);

  tconverterpump pump_;
  std::unique_ptr<tentrysource> ownsource_;  // a run made ahead reads through it until adopted
  std::shared_ptr<treadaheadbudget> budget_; // where blocks come from and go back to
  std::deque<std::shared_ptr<unsigned char[]>> blocks_; // each goes back to budget_ when let go
  int32_t entrysize_;
  int32_t count_;        // what every read of the run asks for
  int64_t start_ = 0;    // output position of the first block's first byte
  int32_t made_ = 0;     // output position the converter reached
  int32_t servedto_ = 0; // read position after the last read served
  bool ended_ = false;   // the converter stopped for good at made_
  trunkind kind_;        // what it does with the bytes it makes
};

} // namespace pckx
