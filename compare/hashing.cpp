#include "compare/hashing.h"

#include "reading/methods.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Bytes per chunk, and chunks in all: what may wait read and not hashed (2 MiB), enough that
// neither thread waits on the other. Each chunk is read in pieces of the largest read that an
// entry's reader serves from its read-ahead (reading/readahead.h): those lend their bytes where
// they lie, inflated in blocks fed with large reads of the archive, and cost no copy. Measured
// on the full-size large corpus of bench/ (sha256, two cores, pck test 0.46 s): reading whole
// chunks at once (inflated straight into the buffer, fed 16 KiB at a time) took 0.79 s, copied
// pieces 0.73 s, lent pieces 0.72 s, and with the reading order of pick 0.66-0.69 s; 8 chunks
// in place of 32 changed nothing.
constexpr size_t chunksize = 256 * 1024;
constexpr size_t chunks = 8;
constexpr size_t piecesize = pckx::readaheadblocksize / 4;
// Files at most between the one taken up last and the last one begun: enough that the workers go
// on through many small files while the thread that takes them up writes their lines.
constexpr size_t aheadfiles = 64;
// Files smaller than this are read and hashed by the calling thread alone: their work is less
// than what two threads meeting under one lock for each file cost. Measured on two cores,
// pck hash of 100,000 files of 0-4 KiB: 0.52 s on one thread, 0.73 s with every file shared,
// 0.52 s so; of the mixed tree: 0.58 s on one thread, 0.47 s so (4 KiB), 0.50 s with 16 KiB;
// of 2,000,000 empty files: 1.7 s on one thread, 4.2 s with every file shared, 1.8 s so.
constexpr int64_t sharedsize = 4 * 1024;

// Where a piece of a chunk lies: lent by the reader (hold keeps it), or in the chunk's buffer.
struct tpiece {
  const unsigned char* data;
  size_t count;
  std::shared_ptr<const void> hold;
};

struct tchunk {
  size_t buffer = 0; // which of the buffers
  size_t count = 0;
  std::vector<tpiece> pieces;
};

struct tfile {
  size_t index = 0;
  int64_t left = 0;              // bytes still to read, as far as the size told
  bool shared = false;           // any thread reads and hashes it, not the caller alone
  std::unique_ptr<tbytes> bytes; // opened by its first read
  std::unique_ptr<tdigest> digest;
  std::deque<tchunk> ready; // read, waiting to be hashed, in order
  bool reading = false, hashing = false;
  bool ended = false; // nothing more will be read
  thashed result;
  bool finished() const { return ended && ready.empty() && !hashing; }
};

// What a thread does next.
struct ttask {
  enum { none, read, hash } kind = none;
  tfile* file = nullptr;
  tchunk chunk{};
};

class thasher {
public:
  thasher(size_t count, tdigestkind kind, const std::function<int64_t(size_t)>& size,
          const std::function<std::unique_ptr<tbytes>(size_t)>& open)
      : count_(count), kind_(kind), size_(size), open_(open), buffers_(chunks) {
    for (size_t buffer = 0; buffer < chunks; ++buffer) {
      buffers_[buffer].resize(chunksize);
      free_.push_back(buffer);
    }
  }

  // A worker's loop: tasks until every file is begun and taken up, or a failure.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    worktill(lock, false, [&] { return begun_ == count_ && files_.empty(); });
  }

  // Takes up the files in order, until the last or a failure, working on tasks while the next
  // file is not finished: the calling thread is one of the workers. Every finished file at the
  // front is taken up at once, so that many small files do not stop the work for each.
  void takeup(const std::function<void(size_t, const thashed&)>& done) {
    std::vector<thashed> results;
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t file = 0; file < count_;) {
      if (!worktill(lock, true, [&] { return !files_.empty() && files_.front().finished(); })) {
        return;
      }
      results.clear();
      while (!files_.empty() && files_.front().finished()) {
        results.push_back(std::move(files_.front().result));
        files_.pop_front();
      }
      takenupto_ += results.size();
      wake(begun_ < count_ && size_(begun_) >= sharedsize);
      lock.unlock();
      try {
        for (const thashed& result : results) {
          done(file++, result);
        }
      } catch (...) {
        lock.lock();
        fail(std::current_exception());
        return;
      }
      lock.lock();
    }
  }

  // Keeps the first failure and stops everyone; under the lock.
  void fail(std::exception_ptr failure) {
    failure_ = failure_ ? failure_ : std::move(failure);
    stop();
  }
  void stop() {
    stopping_ = true;
    callerwake_.notify_all();
    helperwake_.notify_all();
  }
  void finish() {
    std::lock_guard<std::mutex> guard(mutex_);
    stop();
  }
  std::exception_ptr failure() const { return failure_; }

private:
  // Does tasks until until() holds (true) or the work stops (false); under the lock, which it
  // lets go while a task runs and while it waits for one. The caller can do every task alone, so
  // the work goes on whether the other threads are woken or not.
  template <typename tuntil>
  bool worktill(std::unique_lock<std::mutex>& lock, bool caller, tuntil until) {
    for (;;) {
      if (stopping_) {
        return false;
      }
      if (until()) {
        return true;
      }
      ttask task = pick(caller);
      if (task.kind == ttask::none) {
        int& idle = caller ? idlecaller_ : idlehelpers_;
        ++idle;
        (caller ? callerwake_ : helperwake_).wait(lock);
        --idle;
        continue;
      }
      lock.unlock();
      try {
        task.kind == ttask::read ? read(task) : hash(task);
      } catch (...) {
        lock.lock();
        fail(std::current_exception());
        return false;
      }
      lock.lock();
      task.kind == ttask::read ? readdone(task) : hashdone(task);
    }
  }

  // Hashing first, as it gives buffers back; then reading, of the file with the most bytes left
  // among those begun and the next one: the longest chain of inflating starts first, and the
  // last file is not left to inflate alone on one core while the other waits.
  ttask pick(bool caller) {
    for (tfile& file : files_) {
      if ((caller || file.shared) && !file.hashing && !file.ready.empty()) {
        file.hashing = true;
        tchunk chunk = std::move(file.ready.front());
        file.ready.pop_front();
        return {ttask::hash, &file, std::move(chunk)};
      }
    }
    if (free_.empty()) {
      return {};
    }
    tfile* longest = nullptr;
    for (tfile& file : files_) {
      if ((caller || file.shared) && !file.reading && !file.ended &&
          (!longest || file.left > longest->left)) {
        longest = &file;
      }
    }
    if (begun_ < count_ && begun_ < takenupto_ + aheadfiles &&
        (!longest || size_(begun_) > longest->left) && (caller || size_(begun_) >= sharedsize)) {
      files_.emplace_back();
      longest = &files_.back();
      longest->index = begun_++;
      longest->left = size_(longest->index);
      longest->shared = longest->left >= sharedsize;
      longest->digest = std::make_unique<tdigest>(kind_);
    }
    return longest ? startread(*longest) : ttask{};
  }

  ttask startread(tfile& file) {
    file.reading = true;
    ttask task{ttask::read, &file, {free_.back(), 0, {}}};
    free_.pop_back();
    return task;
  }

  // Outside the lock: the file is this thread's to read.
  void read(ttask& task) {
    tfile& file = *task.file;
    try {
      if (!file.bytes) {
        file.bytes = open_(file.index);
      }
      fill(*file.bytes, task.chunk);
    } catch (const tsourceerror& error) {
      file.result.trouble = error.what();
      file.bytes.reset();
    }
  }

  // Up to chunksize bytes, fewer only at the end.
  void fill(tbytes& bytes, tchunk& chunk) {
    unsigned char* buffer = buffers_[chunk.buffer].data();
    while (chunk.count < chunksize) {
      size_t want = std::min(piecesize, chunksize - chunk.count);
      pckx::tlent lent;
      if (bytes.lend(want, lent)) {
        chunk.pieces.push_back({lent.data, lent.count, std::move(lent.hold)});
      } else {
        size_t got = bytes.read(buffer + chunk.count, want);
        chunk.pieces.push_back({buffer + chunk.count, got, nullptr});
      }
      chunk.count += chunk.pieces.back().count;
      if (chunk.pieces.back().count < want) {
        return;
      }
    }
  }

  void hash(ttask& task) {
    for (const tpiece& piece : task.chunk.pieces) {
      task.file->digest->add(piece.data, piece.count);
    }
    task.chunk.pieces.clear(); // the lent blocks go back outside the lock
  }

  void readdone(ttask& task) {
    tfile& file = *task.file;
    file.reading = false;
    file.left -= static_cast<int64_t>(task.chunk.count);
    bool last = task.chunk.count < chunksize || !file.result.trouble.empty();
    if (task.chunk.count > 0 && file.result.trouble.empty()) {
      file.ready.push_back(std::move(task.chunk));
    } else {
      free_.push_back(task.chunk.buffer);
    }
    if (last) {
      file.ended = true;
      file.bytes.reset();
      if (!file.result.trouble.empty()) {
        for (const tchunk& chunk : file.ready) {
          free_.push_back(chunk.buffer);
        }
        file.ready.clear();
      }
    }
    settled(file);
  }

  void hashdone(ttask& task) {
    tfile& file = *task.file;
    file.hashing = false;
    free_.push_back(task.chunk.buffer);
    settled(file);
  }

  void settled(tfile& file) {
    if (file.finished() && file.result.trouble.empty() && file.result.hex.empty()) {
      file.result.hex = file.digest->hex();
    }
    wake(file.shared);
  }

  // The caller, waiting for a task or for the front file; the other threads too where there may
  // be a task for them.
  void wake(bool helpers) {
    if (idlecaller_ > 0) {
      callerwake_.notify_one();
    }
    if (helpers && idlehelpers_ > 0) {
      helperwake_.notify_all();
    }
  }

  const size_t count_;
  const tdigestkind kind_;
  const std::function<int64_t(size_t)>& size_;
  const std::function<std::unique_ptr<tbytes>(size_t)>& open_;
  std::vector<std::vector<unsigned char>> buffers_; // each a thread's alone while it is out
  std::mutex mutex_;                                // guards what follows
  std::condition_variable callerwake_, helperwake_; // the idle caller, the idle others
  std::deque<tfile> files_;                         // begun and not taken up, in order
  std::vector<size_t> free_;                        // buffers
  size_t begun_ = 0;                                // files begun
  size_t takenupto_ = 0;                            // files taken up
  int idlecaller_ = 0, idlehelpers_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

} // namespace

void hashinorder(size_t count, int threads, tdigestkind kind,
                 const std::function<int64_t(size_t file)>& size,
                 const std::function<std::unique_ptr<tbytes>(size_t file)>& open,
                 const std::function<void(size_t file, const thashed& result)>& done) {
  thasher hasher(count, kind, size, open);
  std::vector<std::thread> pool;
  for (int worker = 1; worker < threads; ++worker) {
    pool.emplace_back([&] { hasher.work(); });
  }
  hasher.takeup(done);
  hasher.finish();
  for (std::thread& thread : pool) {
    thread.join();
  }
  if (hasher.failure()) {
    std::rethrow_exception(hasher.failure());
  }
}
