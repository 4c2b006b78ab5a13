// Read-ahead: while a streamed entry is read from its start in reads of one size, as a copy loop
// reads it, a converter of the run's own fills a buffer of 128 KiB in large requests and the reads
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
#include "diraccess/Unitdiraccessarchive_readahead.h"

#include <algorithm>
#include <cstring>

namespace pckx {

std::unique_ptr<treadahead> treadahead::start(tconversion conversion, const tentrysource& source,
                                              int32_t entrysize, int32_t size, int32_t asked) {
  if (asked > size / 4) {
    return nullptr;
  }
  std::unique_ptr<tstreamconversion> converter = conversion->create();
  converter->quiet = true;
  tconverterpump pump(std::move(converter), source);
  if (!pump.start()) {
    return nullptr;
  }
  return std::make_unique<treadahead>(std::move(pump), entrysize, size, asked);
}

treadahead::treadahead(tconverterpump pump, int32_t entrysize, int32_t size, int32_t asked)
    : pump_(std::move(pump)),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(size))),
      entrysize_(entrysize), size_(size), count_(asked) {}

bool treadahead::serve(int32_t readpos, void* buffer, int32_t asked, int32_t count) {
  if (asked != count_ || readpos != servedto_) {
    return false;
  }
  const int64_t end = int64_t{readpos} + count;
  if (!servable(end)) {
    fill(readpos);
  }
  if (!servable(end)) {
    return false;
  }
  std::memcpy(buffer, buffer_.get() + (readpos - start_), static_cast<size_t>(count));
  servedto_ = readpos + count;
  return true;
}

bool treadahead::servable(int64_t end) const {
  return made_ > end || (made_ == end && end == entrysize_);
}

// Keeps the bytes from the read position on and converts until the buffer is full or the entry's
// size is reached; any fault ends the run's converter for good.
void treadahead::fill(int32_t readpos) {
  std::memmove(buffer_.get(), buffer_.get() + (readpos - start_),
               static_cast<size_t>(made_ - readpos));
  start_ = readpos;
  while (!ended_ && made_ < entrysize_ && made_ - start_ < size_) {
    int32_t room = std::min(size_ - (made_ - start_), entrysize_ - made_);
    tpumped got;
    try {
      got = pump_.next(buffer_.get() + (made_ - start_), room);
    } catch (...) {
      ended_ = true; // the file's own converter meets the fault again, at its own read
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
