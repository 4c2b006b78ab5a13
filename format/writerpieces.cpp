#include "format/writerpieces.h"

#include <algorithm>
#include <cmath>
#include <libdeflate.h>
#include <zlib.h>

namespace pckx {

namespace {

// Pieces a worker may be ahead of the writer, per worker.
constexpr size_t slotsperworker = 16;
// Source bytes that may be read ahead of the writer at once (a piece beyond it waits).
constexpr int64_t inflightbudget = 16 << 20;
// Data are probed for being incompressible from this size on, and taken for it when their bytes
// carry at least this many bits each (order 0) and the fastest level cannot shrink them.
constexpr size_t probeminimum = 16384;
constexpr double probeentropy = 7.9;

// Bits per byte of data when each byte is taken on its own.
double bytentropy(const unsigned char* data, size_t length) {
  uint32_t counts[256] = {};
  for (size_t i = 0; i < length; ++i) {
    ++counts[data[i]];
  }
  double entropy = 0;
  for (uint32_t count : counts) {
    if (count > 0) {
      double p = static_cast<double>(count) / static_cast<double>(length);
      entropy -= p * std::log2(p);
    }
  }
  return entropy;
}

int32_t piececount(int64_t size, int32_t piecesize) {
  return size <= 0 ? 1 : static_cast<int32_t>((size + piecesize - 1) / piecesize);
}

} // namespace

// One worker's deflate states: libdeflate for entries deflated whole, zlib for the pieces of
// larger entries, which need a preset dictionary and a flush that keeps the stream open. Data
// that deflate cannot shrink (already compressed, random) are found by a cheap probe and stored,
// which saves the full search of deflate's matches where there are none to find.
class tpckcompressor {
public:
  explicit tpckcompressor(int level) : level_(level) {}
  tpckcompressor(const tpckcompressor&) = delete;
  tpckcompressor& operator=(const tpckcompressor&) = delete;
  ~tpckcompressor() {
    if (whole_) {
      libdeflate_free_compressor(whole_);
    }
    if (probe_) {
      libdeflate_free_compressor(probe_);
    }
    if (zlibready_) {
      deflateEnd(&zstream_);
    }
  }

  // The raw deflate stream of data; with room 0 the result is empty when it would not be smaller
  // than data.
  void whole(const char* data, size_t length, bool onlysmaller, std::vector<char>& out) {
    if (onlysmaller && incompressible(data, length)) {
      out.clear();
      return;
    }
    if (!whole_) {
      whole_ = allocate(level_);
    }
    size_t room = onlysmaller ? length - std::min<size_t>(length, 1)
                              : libdeflate_deflate_compress_bound(whole_, length);
    out.resize(room);
    size_t made =
        room == 0 ? 0 : libdeflate_deflate_compress(whole_, data, length, out.data(), room);
    out.resize(made);
  }

  // One piece of a stream: data after the dictionary bytes in front of it, ended with a sync
  // flush, or with the end of the stream for the last piece.
  void piece(const char* data, size_t before, size_t length, bool last, std::vector<char>& out) {
    if (!zlibready_) {
      if (deflateInit2(&zstream_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
      }
      zlibready_ = true;
    } else {
      deflateReset(&zstream_);
    }
    deflateParams(&zstream_, incompressible(data + before, length) ? 0 : level_,
                  Z_DEFAULT_STRATEGY);
    if (before > 0) {
      deflateSetDictionary(&zstream_, reinterpret_cast<const Bytef*>(data),
                           static_cast<uInt>(before));
    }
    zstream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + before));
    zstream_.avail_in = static_cast<uInt>(length);
    out.resize(deflateBound(&zstream_, static_cast<uLong>(length)) + 16);
    size_t made = 0;
    int result;
    do {
      if (made == out.size()) {
        out.resize(out.size() * 2);
      }
      zstream_.next_out = reinterpret_cast<Bytef*>(out.data() + made);
      zstream_.avail_out = static_cast<uInt>(out.size() - made);
      result = deflate(&zstream_, last ? Z_FINISH : Z_SYNC_FLUSH);
      made = out.size() - zstream_.avail_out;
    } while (last ? result != Z_STREAM_END : zstream_.avail_out == 0);
    out.resize(made);
  }

private:
  static libdeflate_compressor* allocate(int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!compressor) {
      throw std::bad_alloc();
    }
    return compressor;
  }

  bool incompressible(const char* data, size_t length) {
    if (length < probeminimum ||
        bytentropy(reinterpret_cast<const unsigned char*>(data), length) < probeentropy) {
      return false;
    }
    if (!probe_) {
      probe_ = allocate(1);
    }
    probed_.resize(length - 1);
    return libdeflate_deflate_compress(probe_, data, length, probed_.data(), length - 1) == 0;
  }

  int level_;
  libdeflate_compressor* whole_ = nullptr;
  libdeflate_compressor* probe_ = nullptr;
  std::vector<char> probed_;
  z_stream zstream_{};
  bool zlibready_ = false;
};

tpckmethod pieceentrymethod(const tpckwriteentry& entry, const tpckwriteoptions& options) {
  if (entry.method == tpckmethod::carried) {
    return tpckmethod::carried;
  }
  return options.shortlayout ? tpckmethod::stored : entry.method;
}

void readpiece(const tpckpiece& piece, int64_t entrysize, int32_t before, tpckcontent& content,
               std::vector<char>& data) {
  const int32_t wanted = before + piece.length;
  data.resize(static_cast<size_t>(wanted));
  std::unique_ptr<tstream> source = content.open(piece.entry);
  int32_t got = source->readat(piece.start - before, data.data(), wanted);
  char extra;
  if (got != wanted ||
      (piece.start + piece.length == entrysize && source->readat(entrysize, &extra, 1) != 0)) {
    throw epckwrite({piece.entry, tpckproblem::changed});
  }
}

tpckpiecepool::tpckpiecepool(const std::vector<tpckwriteentry>& entries, std::vector<size_t> work,
                             tpckcontent& content, const tpckwriteoptions& options)
    : entries_(entries), work_(std::move(work)), content_(content), options_(options) {
  unsigned workers = options.threads ? options.threads : std::thread::hardware_concurrency();
  // No thread is started when there is nothing to read or compress.
  workers = work_.empty() ? 0 : std::max(1u, workers);
  slots_.resize(slotsperworker * workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back(&tpckpiecepool::work, this);
  }
}

tpckpiecepool::~tpckpiecepool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workready_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

bool tpckpiecepool::claimable() const {
  if (stopping_ || nextwork_ >= work_.size()) {
    return true; // the worker wakes to stop
  }
  if (claimed_ - handedout_ >= slots_.size()) {
    return false;
  }
  int64_t length =
      std::min<int64_t>(options_.piecesize, entries_[work_[nextwork_]].sourcesize() -
                                                int64_t(nextnumber_) * options_.piecesize);
  return claimed_ == handedout_ || bytesinflight_ + length <= inflightbudget;
}

bool tpckpiecepool::claim(tpckpiece& piece) {
  if (stopping_ || nextwork_ >= work_.size()) {
    return false;
  }
  const tpckwriteentry& entry = entries_[work_[nextwork_]];
  piece.entry = work_[nextwork_];
  piece.number = nextnumber_;
  piece.count = piececount(entry.sourcesize(), options_.piecesize);
  piece.start = int64_t(nextnumber_) * options_.piecesize;
  piece.length = static_cast<int32_t>(
      std::clamp<int64_t>(entry.sourcesize() - piece.start, 0, options_.piecesize));
  piece.method = pieceentrymethod(entry, options_);
  if (++nextnumber_ == piece.count) {
    ++nextwork_;
    nextnumber_ = 0;
  }
  ++claimed_;
  bytesinflight_ += piece.length;
  return true;
}

void tpckpiecepool::work() {
  tpckcompressor compressor(options_.level);
  std::unique_lock lock(mutex_);
  while (true) {
    workready_.wait(lock, [this] { return claimable(); });
    tpckpiece piece;
    size_t number = claimed_;
    if (!claim(piece)) {
      return;
    }
    lock.unlock();
    tpckpieceresult result = process(piece, compressor);
    lock.lock();
    tslot& slot = slots_[number % slots_.size()];
    slot.piece = piece;
    slot.result = std::move(result);
    slot.ready = true;
    if (number == handedout_) {
      pieceready_.notify_one();
    }
  }
}

tpckpieceresult tpckpiecepool::process(const tpckpiece& piece, tpckcompressor& compressor) {
  tpckpieceresult result;
  try {
    const tpckwriteentry& entry = entries_[piece.entry];
    const bool deflating =
        piece.method != tpckmethod::stored && piece.method != tpckmethod::carried;
    const int32_t before =
        deflating && piece.count > 1
            ? static_cast<int32_t>(std::min<int64_t>(piece.start, pck::dictionarysize))
            : 0;
    std::vector<char> data;
    readpiece(piece, entry.sourcesize(), before, content_, data);
    if (!deflating) {
      result.bytes = std::move(data);
    } else if (piece.count == 1) {
      compressor.whole(data.data(), data.size(), piece.method == tpckmethod::smaller, result.bytes);
      result.deflated = piece.method == tpckmethod::deflate || !result.bytes.empty();
      if (!result.deflated) {
        result.bytes = std::move(data);
      }
    } else {
      compressor.piece(data.data(), static_cast<size_t>(before), static_cast<size_t>(piece.length),
                       piece.number + 1 == piece.count, result.bytes);
      result.deflated = true;
    }
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

bool tpckpiecepool::next(tpckpiece& piece, tpckpieceresult& result) {
  std::unique_lock lock(mutex_);
  if (handedout_ == claimed_ && nextwork_ >= work_.size()) {
    return false;
  }
  tslot& slot = slots_[handedout_ % slots_.size()];
  pieceready_.wait(lock, [&] { return slot.ready; });
  piece = slot.piece;
  result = std::move(slot.result);
  slot.ready = false;
  ++handedout_;
  bytesinflight_ -= piece.length;
  lock.unlock();
  workready_.notify_all();
  return true;
}

} // namespace pckx
