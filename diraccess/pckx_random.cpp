// Random access into entries: stored data read in place, deflated data inflated from the
// checkpoint before the offset (zlib's inflatePrime and inflateSetDictionary resume a raw deflate
// stream at a block boundary), with the spans between checkpoints and the checkpoints themselves
// cached in least-recently-used order within their bounds.
#include "diraccess/pckx_random.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "diraccess/pckx_state.h"
#include "platform/exceptions.h"

namespace pckx {

namespace {

constexpr size_t windowbytes = 32768; // deflate's largest distance
constexpr int32_t inputbytes = 65536;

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
  size_t bytes() const { return points.size() * (windowbytes + sizeof(tcheckpoint)); }
};

// Inflated output from one checkpoint to the next, and what stopped it there.
struct tspan {
  std::vector<unsigned char> data;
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

// A raw inflate stream that frees itself.
class tinflater {
public:
  tinflater() {
    if (inflateInit2(&stream, -15) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~tinflater() { inflateEnd(&stream); }
  tinflater(const tinflater&) = delete;
  tinflater& operator=(const tinflater&) = delete;
  z_stream stream{};
};

// Points inflate at checkpoint from: the unread bits of the byte before it and its window.
void resume(const tpckarchive::tstate& state, const tentry& entry, const tcheckpoint& from,
            z_stream& stream) {
  if (from.bits > 0) {
    unsigned char byte = 0;
    if (readstored(state, entry, from.in - 1, &byte, 1) != 1) {
      throw tpckerror(terrorkind::truncated, "the archive ends inside the entry's data");
    }
    inflatePrime(&stream, from.bits, byte >> (8 - from.bits));
  }
  if (!from.window.empty()) {
    inflateSetDictionary(&stream, from.window.data(), static_cast<uInt>(from.window.size()));
  }
}

bool atblockstart(const z_stream& stream) {
  return (stream.data_type & 128) && !(stream.data_type & 64);
}

// Inflates from checkpoint from to the first block boundary at least span bytes on, or to the
// entry's end. Damage and the end of the data stop it early with what was inflated before.
tspan inflatespan(const tpckarchive::tstate& state, const tentry& entry, const tcheckpoint& from,
                  int64_t span) {
  tspan result;
  tinflater inflater;
  z_stream& stream = inflater.stream;
  resume(state, entry, from, stream);
  // Small entries are common: buffers no larger than the entry needs, as zeroing them costs.
  std::vector<unsigned char> input(
      static_cast<size_t>(std::clamp<int64_t>(entry.storedsize - from.in, 1, inputbytes)));
  int64_t inpos = from.in, wanted = int64_t{entry.size} - from.out, produced = 0;
  std::vector<unsigned char>& data = result.data;
  for (;;) {
    if (stream.avail_in == 0) {
      int32_t count = static_cast<int32_t>(
          std::min<int64_t>(static_cast<int64_t>(input.size()), entry.storedsize - inpos));
      int32_t got = count > 0 ? readstored(state, entry, inpos, input.data(), count) : 0;
      if (got <= 0) {
        result.errorkind = terrorkind::truncated;
        result.error = count > 0 ? "the archive ends inside the entry's data"
                                 : "the deflated data end before the entry's size";
        break;
      }
      inpos += got;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    int64_t room = static_cast<int64_t>(data.size()) - produced;
    if (room < std::clamp<int64_t>(wanted - produced, 1, 65536)) {
      data.resize(
          static_cast<size_t>(produced + std::clamp<int64_t>(wanted - produced, 4096, 262144)));
    }
    stream.next_out = data.data() + produced;
    stream.avail_out = static_cast<uInt>(data.size() - static_cast<size_t>(produced));
    int code = inflate(&stream, Z_BLOCK);
    produced = static_cast<int64_t>(data.size() - stream.avail_out);
    if (code == Z_STREAM_END || produced >= wanted) {
      result.ended = true;
      if (produced < wanted) {
        result.errorkind = terrorkind::truncated;
        result.error = "the deflated data end before the entry's size";
      }
      break;
    }
    if (code != Z_OK && code != Z_BUF_ERROR) {
      result.error = stream.msg ? stream.msg : "inflate failed";
      break;
    }
    if (atblockstart(stream) && produced >= span && produced >= int64_t{windowbytes}) {
      auto next = std::make_shared<tcheckpoint>();
      next->out = from.out + produced;
      next->in = inpos - stream.avail_in;
      next->bits = stream.data_type & 7;
      next->window.assign(data.begin() + (produced - int64_t{windowbytes}),
                          data.begin() + produced);
      result.next = std::move(next);
      break;
    }
  }
  data.resize(static_cast<size_t>(std::clamp<int64_t>(produced, 0, std::max<int64_t>(wanted, 0))));
  data.shrink_to_fit();
  return result;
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

  std::shared_ptr<const std::vector<unsigned char>> span(const tcheckpoint* key) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = spans_.find(key);
    if (found == spans_.end()) {
      return nullptr;
    }
    spansuse_.splice(spansuse_.begin(), spansuse_, found->second.second);
    return found->second.first;
  }

  void keepspan(tpoint key, std::shared_ptr<const std::vector<unsigned char>> data) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (spans_.count(key.get()) || data->size() > limits_.spanbytes) {
      return;
    }
    spanbytes_ += data->size();
    spansuse_.push_front(key);
    spans_.emplace(key.get(), std::make_pair(std::move(data), spansuse_.begin()));
    while (spanbytes_ > limits_.spanbytes) {
      auto found = spans_.find(spansuse_.back().get());
      spanbytes_ -= found->second.first->size();
      spans_.erase(found);
      spansuse_.pop_back();
    }
  }

  const trandomlimits& limits() const { return limits_; }

private:
  trandomlimits limits_;
  std::mutex mutex_;
  std::unordered_map<int32_t, std::pair<std::shared_ptr<tpoints>, std::list<int32_t>::iterator>>
      points_;
  std::list<int32_t> pointsuse_;
  size_t pointbytes_ = 0;
  // Spans by the checkpoint they start at; the list holds the checkpoint, so the key stays valid.
  std::unordered_map<
      const tcheckpoint*,
      std::pair<std::shared_ptr<const std::vector<unsigned char>>, std::list<tpoint>::iterator>>
      spans_;
  std::list<tpoint> spansuse_;
  size_t spanbytes_ = 0;
};

namespace {

// The span holding offset: its checkpoint and its inflated data (from the cache or inflated now).
struct tfound {
  tpoint from;
  std::shared_ptr<const std::vector<unsigned char>> data;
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

} // namespace

trandomaccess::trandomaccess(const tpckarchive& archive, trandomlimits limits)
    : state_(archive.state_), cache_(std::make_unique<tcache>(limits)) {}

trandomaccess::~trandomaccess() = default;

namespace {

// The span just inflated from checkpoint from, kept for later reads when it is whole.
tfound inflated(tpoint from, trandomaccess::tcache& cache, tspan& span) {
  tfound found{from, std::make_shared<const std::vector<unsigned char>>(std::move(span.data)),
               span.error, span.errorkind};
  if (span.error.empty()) {
    cache.keepspan(from, found.data);
  }
  return found;
}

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

size_t readdeflated(const tpckarchive::tstate& state, const tentry& entry, int64_t offset,
                    unsigned char* buffer, size_t count, trandomaccess::tcache& cache) {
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
  }
  return done;
}

} // namespace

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
  case tmethod::deflate:
    return readdeflated(*state_, entry, offset, bytes, count, *cache_);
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
