// Random access into entries: stored data read in place, deflated data inflated from the
// checkpoint before the offset (the decoder resumes a raw deflate stream at a block boundary from
// the unread bits of the byte before it and the 32 KiB of output before it), with the spans
// between checkpoints and the checkpoints themselves cached in least-recently-used order within
// their bounds.
#include "reading/random.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inflate/rawinflate.h"
#include "platform/exceptions.h"
#include "reading/archivestate.h"

namespace pckx {

namespace {

constexpr size_t windowbytes = 32768; // deflate's largest distance
constexpr int32_t inputbytes = 65536;
// Entries up to this size read whole in one call are inflated without a span: a larger read
// of a whole entry is rare, and its spans serve the reads that follow.
constexpr size_t wholebytes = size_t{4} << 20;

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
                   void* buffer, int32_t count) {
  try {
    tlockguard guard(&state.lock);
    return state.stream->readat(int64_t{entry.offset} + offset, buffer, count);
  } catch (const EInOutError& error) {
    throw tpckerror(terrorkind::io, error.reason());
  }
}

// One span's raw inflate, stopping at every block boundary.
class tdecoder : public trawinflate {
public:
  tdecoder() : trawinflate(true) {
    if (!ready()) {
      throw std::bad_alloc();
    }
  }
};

// Points the decoder at checkpoint from: the unread bits of the byte before it and its window.
void resume(const tpckarchive::tstate& state, const tentry& entry, const tcheckpoint& from,
            tdecoder& decoder) {
  if (from.bits > 0) {
    unsigned char byte = 0;
    if (readstored(state, entry, from.in - 1, &byte, 1) != 1) {
      throw tpckerror(terrorkind::truncated, "the archive ends inside the entry's data");
    }
    decoder.prime(from.bits, byte >> (8 - from.bits));
  }
  if (!from.window.empty()) {
    decoder.setdictionary(from.window.data(), static_cast<uint32_t>(from.window.size()));
  }
}

// Once the decoder has used all its input, gives it the entry's next stored bytes from inpos (up
// to size of them, through buffer); false where there are none: the stored data or the archive
// end.
bool feed(const tpckarchive::tstate& state, const tentry& entry, unsigned char* buffer, size_t size,
          int64_t& inpos, tdecoder& decoder) {
  if (decoder.inputleft() > 0) {
    return true;
  }
  auto count =
      static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(size), entry.storedsize - inpos));
  int32_t got = count > 0 ? readstored(state, entry, inpos, buffer, count) : 0;
  if (got <= 0) {
    return false;
  }
  inpos += got;
  decoder.input(buffer, static_cast<uint32_t>(got));
  return true;
}

// Inflates from checkpoint from to the first block boundary at least span bytes on, or to the
// entry's end. Damage and the end of the data stop it early with what was inflated before.
tspan inflatespan(const tpckarchive::tstate& state, const tentry& entry, const tcheckpoint& from,
                  int64_t span) {
  tspan result;
  tdecoder decoder;
  resume(state, entry, from, decoder);
  // Small entries are common: buffers no larger than the entry needs, as zeroing them costs.
  tbytes input(static_cast<size_t>(std::clamp<int64_t>(entry.storedsize - from.in, 1, inputbytes)));
  int64_t inpos = from.in, wanted = int64_t{entry.size} - from.out, produced = 0;
  tbytes& data = result.data;
  // Room for a whole span and most blocks that end one, so that the data are seldom moved.
  data.reserve(static_cast<size_t>(std::clamp<int64_t>(wanted, 0, span + 131072)));
  for (;;) {
    if (!feed(state, entry, input.data(), input.size(), inpos, decoder)) {
      result.errorkind = terrorkind::truncated;
      result.error = inpos < entry.storedsize ? "the archive ends inside the entry's data"
                                              : "the deflated data end before the entry's size";
      break;
    }
    int64_t room = static_cast<int64_t>(data.size()) - produced;
    int64_t needed = std::clamp<int64_t>(wanted - produced, 1, 65536);
    if (room < needed) {
      auto capacity = static_cast<int64_t>(data.capacity());
      data.resize(static_cast<size_t>(
          capacity >= produced + needed
              ? capacity
              : produced + std::clamp<int64_t>(wanted - produced, 4096, 262144)));
    }
    uint32_t made = 0;
    int code =
        decoder.inflate(data.data() + produced,
                        static_cast<uint32_t>(data.size() - static_cast<size_t>(produced)), made);
    produced += made;
    if (code == inflatestreamend || produced >= wanted) {
      result.ended = true;
      if (produced < wanted) {
        result.errorkind = terrorkind::truncated;
        result.error = "the deflated data end before the entry's size";
      }
      break;
    }
    if (code != inflateok && code != inflatebuffererror) {
      result.error = decoder.message() ? decoder.message() : "inflate failed";
      break;
    }
    if (decoder.atblockstart() && produced >= span && produced >= int64_t{windowbytes}) {
      auto next = std::make_shared<tcheckpoint>();
      unsigned held = decoder.heldbits();
      next->out = from.out + produced;
      next->in = inpos - decoder.inputleft() - held / 8;
      next->bits = static_cast<int>(held % 8);
      next->window.assign(data.begin() + (produced - int64_t{windowbytes}),
                          data.begin() + produced);
      result.next = std::move(next);
      break;
    }
  }
  data.resize(static_cast<size_t>(std::clamp<int64_t>(produced, 0, std::max<int64_t>(wanted, 0))));
  if (data.capacity() - data.size() > 65536) {
    data.shrink_to_fit(); // a short entry's span, or one that damage cut short
  }
  return result;
}

// Inflates the whole of a deflated entry into out (entry.size bytes), as a reader of a small file
// asks for it: straight into the caller's buffer, with no span made or kept, since the caller
// has every byte. False where the data are damaged or end early; the read then goes the common
// way, which says why.
bool inflatewhole(const tpckarchive::tstate& state, const tentry& entry, unsigned char* out) {
  thread_local std::unique_ptr<unsigned char[]> input =
      std::make_unique_for_overwrite<unsigned char[]>(inputbytes);
  tdecoder decoder;
  int64_t inpos = 0, produced = 0;
  while (produced < entry.size) {
    if (!feed(state, entry, input.get(), inputbytes, inpos, decoder)) {
      return false;
    }
    uint32_t made = 0;
    int code = decoder.inflate(out + produced, static_cast<uint32_t>(entry.size - produced), made);
    produced += made;
    if (produced < entry.size && code != inflateok && code != inflatebuffererror) {
      return false;
    }
  }
  return true;
}

} // namespace

// The checkpoints of every entry read and the spans inflated, each in least-recently-used order.
class trandomaccess::tcache {
public:
  explicit tcache(trandomlimits limits) : limits_(limits) {}

  std::shared_ptr<tpoints> points(int32_t index) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = points_.find(index);
    if (found != points_.end()) {
      pointsuse_.splice(pointsuse_.begin(), pointsuse_, found->second.second);
      return found->second.first;
    }
    pointsuse_.push_front(index);
    auto made = std::make_shared<tpoints>();
    points_.emplace(index, std::make_pair(made, pointsuse_.begin()));
    return made;
  }

  // After the entry at index gained a checkpoint: drops other entries' checkpoints past the
  // bound.
  void grew(int32_t index, size_t added) {
    std::lock_guard<std::mutex> guard(mutex_);
    pointbytes_ += added;
    while (pointbytes_ > limits_.checkpointbytes && pointsuse_.size() > 1) {
      int32_t oldest = pointsuse_.back();
      if (oldest == index) {
        break;
      }
      auto found = points_.find(oldest);
      std::shared_ptr<tpoints> gone = found->second.first;
      {
        std::lock_guard<std::mutex> pointsguard(gone->mutex);
        pointbytes_ -= std::min(pointbytes_, gone->bytes());
      }
      points_.erase(found);
      pointsuse_.pop_back();
    }
  }

  std::shared_ptr<const tbytes> span(const tcheckpoint* key) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = spans_.find(key);
    if (found == spans_.end()) {
      return nullptr;
    }
    spansuse_.splice(spansuse_.begin(), spansuse_, found->second.second);
    return found->second.first;
  }

  void keepspan(tpoint key, std::shared_ptr<const tbytes> data) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Counted by what they hold allocated, so that the bound is the memory they take.
    if (spans_.count(key.get()) || data->capacity() > limits_.spanbytes) {
      return;
    }
    spanbytes_ += data->capacity();
    spansuse_.push_front(key);
    spans_.emplace(key.get(), std::make_pair(std::move(data), spansuse_.begin()));
    while (spanbytes_ > limits_.spanbytes) {
      auto found = spans_.find(spansuse_.back().get());
      spanbytes_ -= found->second.first->capacity();
      spans_.erase(found);
      spansuse_.pop_back();
    }
  }

  // Marks the span at key as being inflated by the caller: true. When another thread is inflating
  // it, waits until it is done and answers false (the span may be kept by now).
  bool claim(const tcheckpoint* key) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (inflating_.insert(key).second) {
      return true;
    }
    done_.wait(guard, [&] { return !inflating_.count(key); });
    return false;
  }

  void unclaim(const tcheckpoint* key) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      inflating_.erase(key);
    }
    done_.notify_all();
  }

  // Whether the entry at index has its first span kept or being inflated: a read of the whole
  // entry then takes it from there.
  bool started(int32_t index) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = points_.find(index);
    if (found == points_.end()) {
      return false;
    }
    tpoints& points = *found->second.first;
    // A thread that holds extending is inflating past the last checkpoint: the first span, here.
    std::unique_lock<std::mutex> extending(points.extending, std::try_to_lock);
    std::lock_guard<std::mutex> pointsguard(points.mutex);
    const tcheckpoint* first = points.points.front().get();
    return !extending.owns_lock() || spans_.count(first) || inflating_.count(first) ||
           points.points.size() > 1 || points.ended;
  }

  const trandomlimits& limits() const { return limits_; }

private:
  trandomlimits limits_;
  std::mutex mutex_;
  // Spans being inflated, so that a reader and the read-ahead do not both inflate one.
  std::unordered_set<const tcheckpoint*> inflating_;
  std::condition_variable done_;
  std::unordered_map<int32_t, std::pair<std::shared_ptr<tpoints>, std::list<int32_t>::iterator>>
      points_;
  std::list<int32_t> pointsuse_;
  size_t pointbytes_ = 0;
  // Spans by the checkpoint they start at; the list holds the checkpoint, so the key stays valid.
  std::unordered_map<const tcheckpoint*,
                     std::pair<std::shared_ptr<const tbytes>, std::list<tpoint>::iterator>>
      spans_;
  std::list<tpoint> spansuse_;
  size_t spanbytes_ = 0;
};

namespace {

// The span holding offset: its checkpoint and its inflated data (from the cache or inflated now).
struct tfound {
  tpoint from;
  std::shared_ptr<const tbytes> data;
  std::string error; // the data stop short of the span's end here
  terrorkind errorkind = terrorkind::damaged;
};

// The last checkpoint at or before offset, and whether the span after it is known to end.
tpoint pointbefore(tpoints& points, int64_t offset, bool& bounded) {
  std::lock_guard<std::mutex> guard(points.mutex);
  auto after = std::upper_bound(points.points.begin(), points.points.end(), offset,
                                [](int64_t at, const tpoint& point) { return at < point->out; });
  bounded = after != points.points.end() || points.ended;
  return *(after - 1);
}

// The span just inflated from checkpoint from, kept for later reads when it is whole.
tfound inflated(tpoint from, trandomaccess::tcache& cache, tspan& span) {
  tfound found{from, std::make_shared<const tbytes>(std::move(span.data)), span.error,
               span.errorkind};
  if (span.error.empty()) {
    cache.keepspan(from, found.data);
  }
  return found;
}

// The claim on a span being inflated, given up when it goes.
class tclaim {
public:
  tclaim(trandomaccess::tcache& cache, const tcheckpoint* key)
      : cache_(cache), key_(key), owned_(cache.claim(key)) {}
  ~tclaim() {
    if (owned_) {
      cache_.unclaim(key_);
    }
  }
  tclaim(const tclaim&) = delete;
  tclaim& operator=(const tclaim&) = delete;
  bool owned() const { return owned_; }

private:
  trandomaccess::tcache& cache_;
  const tcheckpoint* key_;
  bool owned_;
};

// Finds or inflates the span holding offset, making the checkpoints up to it on the way.
tfound spanat(const tpckarchive::tstate& state, const tentry& entry, int64_t offset,
              trandomaccess::tcache& cache) {
  std::shared_ptr<tpoints> points = cache.points(entry.index);
  for (;;) {
    bool bounded = false;
    tpoint from = pointbefore(*points, offset, bounded);
    if (auto data = cache.span(from.get())) {
      return {from, data, {}, terrorkind::damaged};
    }
    if (bounded) {
      tclaim claim(cache, from.get());
      if (!claim.owned()) {
        continue; // inflated by another thread meanwhile
      }
      tspan span = inflatespan(state, entry, *from, cache.limits().span);
      return inflated(from, cache, span);
    }
    std::unique_lock<std::mutex> extending(points->extending);
    from = pointbefore(*points, offset, bounded);
    if (bounded) {
      continue; // another thread made the checkpoint meanwhile
    }
    tspan span = inflatespan(state, entry, *from, cache.limits().span);
    if (span.error.empty()) {
      std::lock_guard<std::mutex> guard(points->mutex);
      if (span.next) {
        points->points.push_back(span.next);
      } else {
        points->ended = true;
      }
    }
    if (span.next) {
      cache.grew(entry.index, windowbytes + sizeof(tcheckpoint));
    }
    tfound found = inflated(from, cache, span);
    if (!found.error.empty() || !span.next || span.next->out > offset) {
      return found;
    }
  }
}

// Reads as readat does; spanend is where the last span read from ends, -1 where it ends early.
size_t readdeflated(const tpckarchive::tstate& state, const tentry& entry, int64_t offset,
                    unsigned char* buffer, size_t count, trandomaccess::tcache& cache,
                    int64_t& spanend) {
  size_t done = 0;
  while (done < count) {
    int64_t at = offset + static_cast<int64_t>(done);
    tfound found = spanat(state, entry, at, cache);
    int64_t within = at - found.from->out;
    int64_t have = static_cast<int64_t>(found.data->size()) - within;
    if (have <= 0) {
      throw tpckerror(found.error.empty() ? terrorkind::truncated : found.errorkind,
                      found.error.empty() ? "the deflated data end before the entry's size"
                                          : found.error);
    }
    size_t take = std::min(count - done, static_cast<size_t>(have));
    std::memcpy(buffer + done, found.data->data() + within, take);
    done += take;
    spanend = found.error.empty() ? at + have : -1;
  }
  return done;
}

} // namespace

// A thread, started at the first request, that inflates the spans of an entry from an offset on
// while the reader copies out the span before them.
class trandomaccess::treadahead {
public:
  treadahead(const tpckarchive::tstate& state, tcache& cache) : state_(state), cache_(cache) {}

  ~treadahead() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  treadahead(const treadahead&) = delete;
  treadahead& operator=(const treadahead&) = delete;

  void request(int32_t index, int64_t offset, int spans) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          return; // no thread: reads inflate their spans themselves
        }
      }
      // Only the latest requests count: a reader that moved on no longer needs older ones.
      jobs_.push_back({index, offset, spans});
      if (jobs_.size() > 8) {
        jobs_.pop_front();
      }
    }
    wake_.notify_one();
  }

private:
  struct tjob {
    int32_t index;
    int64_t offset;
    int spans;
  };

  void run() {
    for (;;) {
      tjob job{};
      {
        std::unique_lock<std::mutex> guard(mutex_);
        wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
          return;
        }
        job = jobs_.front();
        jobs_.pop_front();
      }
      inflatefrom(state_.entries[static_cast<size_t>(job.index)], job.offset, job.spans);
    }
  }

  void inflatefrom(const tentry& entry, int64_t offset, int spans) {
    for (int span = 0; span < spans && offset < entry.size; ++span) {
      try {
        tfound found = spanat(state_, entry, offset, cache_);
        int64_t end = found.from->out + static_cast<int64_t>(found.data->size());
        if (!found.error.empty() || end <= offset) {
          return;
        }
        offset = end;
      } catch (const std::exception&) {
        return; // the reader meets the failure itself, and reports it
      }
    }
  }

  const tpckarchive::tstate& state_;
  tcache& cache_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<tjob> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

namespace {

// After a read of count bytes at offset that ended in the span ending at spanend: once the reads
// of the entry have gone on in order for half a span, the spans after spanend are inflated ahead,
// once. (A random read is followed by the kernel's read-ahead of up to 128 KiB just after it: not
// yet reading in order.)
void readon(trandomaccess::treadahead* readahead, trandomaccess::tcache& cache, const tentry& entry,
            int64_t offset, size_t count, int64_t spanend) {
  if (!readahead || spanend < 0 || spanend >= entry.size) {
    return;
  }
  std::shared_ptr<tpoints> points = cache.points(entry.index);
  int64_t end = offset + static_cast<int64_t>(count);
  if (points->readto.exchange(end) != offset) {
    points->runfrom = offset;
    return;
  }
  if (end - points->runfrom >= cache.limits().span / 2 &&
      points->aheadfrom.exchange(spanend) != spanend) {
    readahead->request(entry.index, spanend, cache.limits().readaheadspans);
  }
}

} // namespace

trandomaccess::trandomaccess(const tpckarchive& archive, trandomlimits limits)
    : state_(archive.state_), cache_(std::make_unique<tcache>(limits)),
      readahead_(limits.readaheadspans > 0 ? std::make_unique<treadahead>(*state_, *cache_)
                                           : nullptr) {}

trandomaccess::~trandomaccess() = default;

void trandomaccess::prefetch(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= state_->entries.size() || !readahead_) {
    return;
  }
  const tentry& entry = state_->entries[static_cast<size_t>(index)];
  if (entry.method == tmethod::deflate && entry.size > 0) {
    readahead_->request(index, 0, 1);
  }
}

size_t trandomaccess::readat(int32_t index, int64_t offset, void* buffer, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= state_->entries.size()) {
    throw std::out_of_range("no entry " + std::to_string(index));
  }
  const tentry& entry = state_->entries[static_cast<size_t>(index)];
  if (offset < 0 || offset >= entry.size) {
    return 0;
  }
  count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), entry.size - offset));
  auto* bytes = static_cast<unsigned char*>(buffer);
  switch (entry.method) {
  case tmethod::unsupported:
    throw tpckerror(terrorkind::unsupported, "unsupported method");
  case tmethod::deflate: {
    if (offset == 0 && count == static_cast<size_t>(entry.size) && count <= wholebytes &&
        !cache_->started(index) && inflatewhole(*state_, entry, bytes)) {
      return count;
    }
    int64_t spanend = -1;
    size_t done = readdeflated(*state_, entry, offset, bytes, count, *cache_, spanend);
    readon(readahead_.get(), *cache_, entry, offset, done, spanend);
    return done;
  }
  case tmethod::stored:
    break;
  }
  size_t done = 0;
  while (done < count) {
    int32_t part = static_cast<int32_t>(std::min<size_t>(count - done, 1 << 30));
    int32_t got =
        readstored(*state_, entry, offset + static_cast<int64_t>(done), bytes + done, part);
    if (got <= 0) {
      throw tpckerror(terrorkind::truncated, "the archive ends inside the entry's data");
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

} // namespace pckx
