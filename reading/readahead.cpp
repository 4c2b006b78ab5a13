// Read-ahead: while a streamed entry is read from its start in reads of one size, as a copy loop
// reads it, a converter of the run's own fills blocks of 128 KiB in large requests and the reads
// are served from there; the file's own converter stays untouched at the start meanwhile. The
// plain form converts each read's bytes straight into the caller's buffer, one request of the
// read's size at a time; large requests let inflate work longer per call.
//
// Measured: reading the converted entries of the large corpus at scale 0.1 (100 MiB) in reads of
// 4096 bytes took 667 ms with the read-ahead and 763 ms without (best of 7 alternating runs, on a
// busy 2-core machine; 3 to 13% apart over repeated trials). It runs 1.4% more instructions (the
// copy out of its buffer), so the gain lies in how inflate runs on large output requests, not in
// work saved.
//
// A read is served only when the file's own steps would hand out the same bytes: when bytes
// beyond its end were made by requests that found no fault, or when it ends at the entry's size,
// which the requests reached without fault. Anything else (a read of another size, a seek,
// damaged data, data that end short, a failed input read) ends the run, and the file's own steps
// take the read: their converter, still at the start, skips up to the read position as after any
// forward seek, so faults surface at the same read, with the same message, once. The run's
// converter is quiet: inflate's own message line comes from the file's converter alone.
//
// A run started by the file holds at most the two blocks a read can span. A run made ahead by a
// prefetcher (prefetch.h) before its entry is opened holds as many blocks as the
// prefetcher's budget allows, and is handed to the file when the entry is opened; from then on it
// is the file's like any other run. Since what a run serves depends only on the entry's stored
// bytes, not on when they were converted, the rule above holds for it unchanged. For the same
// reason a run's converter is fed the stored bytes a block of readaheadblocksize at a time, not
// inputblocksize as the file's own: inflate then copies its 32 KiB window once per block made
// rather than once per 16 KiB of input, and the archive is read in an eighth of the calls.
//
// A read can also be served by lending (lend): the caller gets the bytes where they lie in the
// block and a hold on it, and the block goes back to its budget only once the run has passed it
// and the hold is let go. A second thread that writes the output copies them from there, so the
// walking thread does not copy them at all (pckextract's walk on two threads). Measured on the
// full-size large corpus of bench/ (1 GiB deflated in 5 files), the two changes together took
// pckextract -quiet from 2.10 s to 1.91 s (hyperfine, 7 runs each, one machine, same minute);
// the walking thread had spent a tenth of its time copying out of the blocks.
//
// A checking run serves a caller that reads every byte and looks at none (a simulation, a test,
// through discard): its converter makes checkblocksize bytes a step into one scratch area, keeps
// nothing, and lets a read pass by the same rule as above, counting bytes made without fault.
// Made ahead by a prefetcher, it holds none of the budget, so the thread can check whole entries
// ahead; once complete it keeps only how far it got.
#include "reading/readahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pckx {

std::unique_ptr<unsigned char[]> treadaheadbudget::takeblock(int64_t size) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (size == readaheadblocksize && !spare.empty()) {
      std::unique_ptr<unsigned char[]> block = std::move(spare.back());
      spare.pop_back();
      return block;
    }
    held += size;
  }
  return std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(size));
}

void treadaheadbudget::giveblock(std::unique_ptr<unsigned char[]> block, int64_t size) noexcept {
  {
    std::lock_guard<std::mutex> guard(mutex);
    bool kept = false;
    if (size == readaheadblocksize) {
      try {
        spare.push_back(std::move(block));
        kept = true;
      } catch (...) {
        // No room to keep it: it goes back to the system instead.
      }
    }
    if (!kept) {
      held -= size;
    }
  }
  block.reset();
  changed.notify_all();
}

namespace {

std::unique_ptr<tstreamconversion> quietconverter(tconversion conversion) {
  std::unique_ptr<tstreamconversion> converter = conversion->create();
  converter->quiet = true;
  return converter;
}

} // namespace

std::unique_ptr<treadahead> treadahead::start(tconversion conversion, const tentrysource& source,
                                              int32_t entrysize, int32_t asked, trunkind kind) {
  if (asked > readaheadblocksize / 4) {
    return nullptr;
  }
  tconverterpump pump(quietconverter(conversion), source, readaheadblocksize);
  if (!pump.start()) {
    return nullptr;
  }
  auto run = std::make_unique<treadahead>(std::move(pump), entrysize, asked, kind);
  // A budget of the run's own, with no limit: only to keep its spent blocks for the next ones.
  run->budget_ = std::make_shared<treadaheadbudget>(INT64_MAX);
  return run;
}

std::unique_ptr<treadahead>
treadahead::startahead(tconversion conversion, std::unique_ptr<tentrysource> source,
                       int32_t entrysize, std::shared_ptr<treadaheadbudget> budget, trunkind kind) {
  tconverterpump pump(quietconverter(conversion), *source, readaheadblocksize);
  if (!pump.start()) {
    return nullptr;
  }
  auto run = std::make_unique<treadahead>(std::move(pump), entrysize, 0, kind);
  run->ownsource_ = std::move(source);
  run->budget_ = std::move(budget);
  return run;
}

treadahead::treadahead(tconverterpump pump, int32_t entrysize, int32_t asked, trunkind kind)
    : pump_(std::move(pump)), entrysize_(entrysize), count_(asked), kind_(kind) {}

treadahead::~treadahead() = default;

bool treadahead::adopt(const tentrysource& source, int32_t asked) {
  if (asked > readaheadblocksize / 4 || servedto_ != 0) {
    return false;
  }
  pump_.rebind(source);
  ownsource_.reset();
  count_ = asked;
  return true;
}

bool treadahead::ready(int32_t readpos, int32_t asked, int32_t count) {
  if (asked != count_ || readpos != servedto_) {
    return false;
  }
  const int64_t end = int64_t{readpos} + count;
  dropbefore(readpos);
  while (!servable(end) && makeblock()) {
  }
  return servable(end);
}

// A read served is a read let pass whose bytes are then copied out of the kept blocks.
bool treadahead::serve(int32_t readpos, void* buffer, int32_t asked, int32_t count) {
  if (kind_ == trunkind::checking || !pass(readpos, asked, count)) {
    return false;
  }
  copyout(readpos, buffer, count);
  return true;
}

bool treadahead::lend(int32_t readpos, int32_t asked, int32_t count, tlentbytes& lent) {
  if (kind_ == trunkind::checking || !ready(readpos, asked, count)) {
    return false;
  }
  const int64_t offset = int64_t{readpos} - start_;
  const auto within = static_cast<int32_t>(offset % readaheadblocksize);
  if (within + count > readaheadblocksize) {
    return false;
  }
  const std::shared_ptr<unsigned char[]>& block =
      blocks_[static_cast<size_t>(offset / readaheadblocksize)];
  lent = {block.get() + within, count, block};
  servedto_ = readpos + count;
  return true;
}

bool treadahead::pass(int32_t readpos, int32_t asked, int32_t count) {
  if (!ready(readpos, asked, count)) {
    return false;
  }
  servedto_ = readpos + count;
  return true;
}

bool treadahead::servable(int64_t end) const {
  return made_ > end || (made_ == end && end == entrysize_);
}

int64_t treadahead::blocksend() const {
  return int64_t{start_} + int64_t{readaheadblocksize} * static_cast<int64_t>(blocks_.size());
}

// The block that starts at blockstart: the last may be short, ending at the entry's size.
int64_t treadahead::blocksize(int64_t blockstart) const {
  return std::min<int64_t>(readaheadblocksize, int64_t{entrysize_} - blockstart);
}

namespace {

// Gives a block back to its budget once nothing holds it any more.
struct tblockreturn {
  std::shared_ptr<treadaheadbudget> budget;
  int64_t size;
  void operator()(unsigned char* block) const noexcept {
    budget->giveblock(std::unique_ptr<unsigned char[]>(block), size);
  }
};

} // namespace

void treadahead::addblock() {
  const int64_t size = blocksize(blocksend());
  std::shared_ptr<unsigned char[]> block(budget_->takeblock(size).release(),
                                         tblockreturn{budget_, size});
  blocks_.push_back(std::move(block));
}

// Blocks wholly behind the read position are done with.
void treadahead::dropbefore(int32_t readpos) {
  while (!blocks_.empty() && int64_t{start_} + readaheadblocksize <= readpos) {
    blocks_.pop_front();
    start_ += readaheadblocksize;
  }
}

void treadahead::copyout(int32_t readpos, void* buffer, int32_t count) const {
  auto* out = static_cast<unsigned char*>(buffer);
  int64_t at = readpos;
  while (count > 0) {
    int64_t offset = at - start_;
    const unsigned char* block = blocks_[static_cast<size_t>(offset / readaheadblocksize)].get();
    auto within = static_cast<int32_t>(offset % readaheadblocksize);
    int32_t part = std::min(count, readaheadblocksize - within);
    std::memcpy(out, block + within, static_cast<size_t>(part));
    out += part;
    at += part;
    count -= part;
  }
}

// Any fault ends the run's converter for good: the file's own converter meets it again, at its
// own read.
bool treadahead::makeblock() {
  if (complete()) {
    return false;
  }
  if (kind_ == trunkind::checking) {
    return checkblock();
  }
  if (made_ == blocksend()) {
    addblock();
  }
  const int64_t blockend = std::min<int64_t>(blocksend(), entrysize_);
  convertinto(blocks_.back().get(), blocksend() - readaheadblocksize, blockend);
  return !complete();
}

namespace {

// The area that checking runs convert into, one per thread. What is made there is thrown away,
// so the runs a thread drives share it rather than each taking checkblocksize bytes of its own:
// where the allocator gives blocks of that size back to the system at once (a process started
// with MALLOC_TRIM_THRESHOLD_, as Dask's workers are), each entry tested had cost a map, an unmap
// and the page faults between.
unsigned char* checkscratch() {
  thread_local const std::unique_ptr<unsigned char[]> scratch =
      std::make_unique_for_overwrite<unsigned char[]>(checkblocksize);
  return scratch.get();
}

} // namespace

// A checking run converts into the thread's scratch area, checkblocksize bytes a step, and keeps
// nothing; once complete it lets its converter and buffers go, for what it made is all it will
// tell.
bool treadahead::checkblock() {
  convertinto(checkscratch(), made_,
              std::min<int64_t>(int64_t{made_} + checkblocksize, entrysize_));
  if (complete()) {
    pump_.release();
    return false;
  }
  return true;
}

// Converts up to end into area, whose first byte is output position areastart.
void treadahead::convertinto(unsigned char* area, int64_t areastart, int64_t end) {
  while (!ended_ && made_ < end) {
    tpumped got;
    try {
      got = pump_.next(area + (made_ - areastart), static_cast<int32_t>(end - made_));
    } catch (...) {
      ended_ = true;
      break;
    }
    if (got.state == tpumped::damaged) {
      ended_ = true;
      break;
    }
    made_ += got.count;
    ended_ = got.state == tpumped::stuck;
  }
}

} // namespace pckx
