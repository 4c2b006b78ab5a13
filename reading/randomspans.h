// The spans of random access (internal): checkpoints where inflating can start again, spans of
// inflated output between them, and the inflating of one span or of a whole small entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reading/archivestate.h"

namespace pckx {

inline constexpr size_t windowbytes = 32768; // deflate's largest distance
inline constexpr int32_t inputbytes = 65536;
// Entries up to this size read whole in one call are inflated without a span: a larger read
// of a whole entry is rare, and its spans serve the reads that follow.
inline constexpr size_t wholebytes = size_t{4} << 20;

// Where inflating can start again: output position, the input's first whole byte, how many bits
// of the byte before it are still unread, and the output before it.
struct tcheckpoint {
  int64_t out = 0;
  int64_t in = 0;
  int bits = 0;
  std::vector<unsigned char> window;
};
using tpoint = std::shared_ptr<const tcheckpoint>;

// One entry's checkpoints, made in order as the entry is first read.
struct tpoints {
  std::mutex mutex;     // guards points and ended
  std::mutex extending; // one thread at a time inflates past the last checkpoint
  std::vector<tpoint> points{std::make_shared<const tcheckpoint>()};
  bool ended = false; // the span after the last checkpoint runs to the entry's end
  // Where the last read ended (a read that starts there reads in order), where the reads in order
  // up to it began, and the offset the spans were last read ahead from.
  std::atomic<int64_t> readto{0};
  std::atomic<int64_t> runfrom{0};
  std::atomic<int64_t> aheadfrom{-1};
  size_t bytes() const { return points.size() * (windowbytes + sizeof(tcheckpoint)); }
};

// An allocator whose new elements are left unset: a span's buffer is grown before the inflater
// writes into it, and setting its bytes first would cost as much again.
template <class T> struct tunset : std::allocator<T> {
  template <class U> struct rebind { using other = tunset<U>; };
  template <class U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
  template <class U, class... A> void construct(U* at, A&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<A>(args)...);
  }
};
using tbytes = std::vector<unsigned char, tunset<unsigned char>>;

// Inflated output from one checkpoint to the next, and what stopped it there.
struct tspan {
  tbytes data;
  std::shared_ptr<tcheckpoint> next; // the following checkpoint, unless the span is the last
  bool ended = false;                // the data reach the entry's size or the stream's end
  std::string error;                 // why inflating stopped early, with errorkind
  terrorkind errorkind = terrorkind::damaged;
};

// The archive's bytes at offset within an entry's stored data; raises tpckerror.
int32_t readstored(const tpckarchive::tstate& state, const tentry& entry, int64_t offset,
                   void* buffer, int32_t count);

// Inflates from checkpoint from to the first block boundary at least span bytes on, or to the
// entry's end. Damage and the end of the data stop it early with what was inflated before.
tspan inflatespan(const tpckarchive::tstate& state, const tentry& entry, const tcheckpoint& from,
                  int64_t span);

// Inflates the whole of a deflated entry into out (entry.size bytes), as a reader of a small file
// asks for it: straight into the caller's buffer, with no span made or kept, since the caller
// has every byte. False where the data are damaged or end early; the read then goes the common
// way, which says why.
bool inflatewhole(const tpckarchive::tstate& state, const tentry& entry, unsigned char* out);

} // namespace pckx
