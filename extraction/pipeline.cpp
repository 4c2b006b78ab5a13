#include "extraction/pipeline.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"

namespace pckx {

namespace {

// Raised on the walking thread once the second thread has stopped on a failure; it only unwinds
// the walk, and the failure is what goes on.
struct tpipelinestop {};

// Operations handed over at once, and the file bytes after which they are handed over anyway.
constexpr size_t batchops = 64;
constexpr size_t batchbytes = 4 * pipelinechunksize;
// Operations waiting for the second thread at most (entries without data need no chunks).
constexpr size_t maxqueuedops = 1 << 16;

// Whether copyfrom may copy anything from source: stored data only; a converted entry copies
// nothing and leaves the output alone.
bool copiesinsystem(const tentryreader& source) {
  return source.plan().kind == treadingplan::stored;
}

bool isstop(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const tpipelinestop&) {
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace

// An output file of the pipeline: its rooms and commits are collected in chunks and queued as
// writes, each in the order made.
class tqueuedfile final : public toutputfilebase {
public:
  explicit tqueuedfile(tpipeline& pipeline) : pipeline_(pipeline) {}
  ~tqueuedfile() override {
    send(false);
    if (chunk_) {
      pipeline_.keepspare(std::move(chunk_), capacity_);
    }
    pipeline_.queue({tpipeline::topkind::filerelease}, false);
  }
  tqueuedfile(const tqueuedfile&) = delete;
  tqueuedfile& operator=(const tqueuedfile&) = delete;

  char* room(size_t count) override {
    if (holding_ || !chunk_ || used_ + count > capacity_) {
      send(true);
      if (chunk_ && count > capacity_) {
        pipeline_.keepspare(std::move(chunk_), capacity_);
      }
      if (!chunk_) {
        chunk_ = pipeline_.takechunk(count, capacity_);
      }
    }
    segments_.push_back({static_cast<uint32_t>(count), 0});
    return chunk_.get() + used_;
  }

  void commit(size_t count) override {
    if (segments_.empty()) {
      segments_.push_back({0, 0});
    }
    segments_.back().committed += static_cast<uint32_t>(count);
    used_ += count;
  }

  bool keepsheld() const override { return true; }

  // A write op carries either chunk bytes or held ones, and at most a chunk's worth of either.
  void commitheld(size_t roomsize, const char* data, size_t count,
                  std::shared_ptr<const void> hold) override {
    if (!holding_ || heldbytes_ + count > pipelinechunksize) {
      send(true);
      pipeline_.takeplace();
      holding_ = true;
    }
    segments_.push_back({static_cast<uint32_t>(roomsize), static_cast<uint32_t>(count), data});
    heldbytes_ += count;
    if (holds_.empty() || holds_.back() != hold) {
      holds_.push_back(std::move(hold));
    }
  }

  int64_t copyfrom(tentryreader& source, int64_t count) override {
    if (!copiesinsystem(source)) {
      return 0;
    }
    send(true);
    pipeline_.drain();
    return pipeline_.currentfile().copyfrom(source, count);
  }

  void expect(int64_t size) override {
    tpipeline::top op{tpipeline::topkind::fileexpect};
    op.size = size;
    pipeline_.queue(std::move(op));
  }

  void flush() override {
    send(true);
    pipeline_.queue({tpipeline::topkind::fileflush});
  }

  void close() override {
    send(true);
    pipeline_.queue({tpipeline::topkind::fileclose});
  }

private:
  // Queues what was collected; a chunk that holds no bytes stays for the next ones.
  void send(bool mayblock) {
    if (segments_.empty() && !holding_) {
      return;
    }
    tpipeline::top op{tpipeline::topkind::write};
    op.segments = std::move(segments_);
    segments_.clear();
    if (holding_) {
      op.holds = std::move(holds_);
      holds_.clear();
      op.placed = true;
      holding_ = false;
      heldbytes_ = 0;
    } else if (used_ > 0) {
      op.chunk = std::move(chunk_);
      op.capacity = capacity_;
      op.placed = true;
      used_ = 0;
    }
    pipeline_.queue(std::move(op), mayblock);
  }

  tpipeline& pipeline_;
  std::unique_ptr<char[]> chunk_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  std::vector<tpipeline::tsegment> segments_;
  bool holding_ = false; // segments_ hold held bytes, and their op has its place in the bound
  size_t heldbytes_ = 0;
  std::vector<std::shared_ptr<const void>> holds_;
};

tpipeline::tpipeline(toutputside& output, size_t bound)
    : output_(output), maxchunks_(std::max<size_t>(bound / pipelinechunksize, 2)),
      thread_([this] { run(); }) {}

tpipeline::~tpipeline() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      ended_ = true;
    }
    work_.notify_one();
    thread_.join();
  }
}

void tpipeline::makedirectory(const std::string& local) {
  queue({topkind::makedirectory, local});
}

std::unique_ptr<toutputfilebase> tpipeline::createfile(const std::string& local) {
  queue({topkind::createfile, local});
  return std::make_unique<tqueuedfile>(*this);
}

bool tpipeline::exists(const std::string& local) {
  drain();
  return output_.exists(local);
}

void tpipeline::write(std::string_view text) {
  queue({topkind::consolewrite, std::string(text)});
}

void tpipeline::flush() {
  queue({topkind::consoleflush});
}

void tpipeline::finish(std::exception_ptr walkerror) {
  if (walkerror && !isstop(walkerror)) {
    top op{topkind::raise};
    op.error = walkerror;
    pending_.push_back(std::move(op));
  }
  {
    std::unique_lock lock(mutex_);
    if (!failed_) {
      publish(lock);
    }
    ended_ = true;
  }
  pending_.clear();
  work_.notify_one();
  thread_.join();
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void tpipeline::queue(top op, bool mayblock) {
  if (op.placed) {
    pendingbytes_ += op.chunk ? op.capacity : pipelinechunksize;
  }
  pending_.push_back(std::move(op));
  if (!mayblock || (pending_.size() < batchops && pendingbytes_ < batchbytes)) {
    return;
  }
  std::unique_lock lock(mutex_);
  if (failed_) {
    stopped();
  }
  publish(lock);
  progress_.wait(lock, [this] { return failed_ || queue_.size() <= maxqueuedops; });
  if (failed_) {
    stopped();
  }
}

void tpipeline::publish(std::unique_lock<std::mutex>&) {
  for (top& op : pending_) {
    queue_.push_back(std::move(op));
  }
  pending_.clear();
  pendingbytes_ = 0;
  work_.notify_one();
}

std::unique_ptr<char[]> tpipeline::takechunk(size_t count, size_t& capacity) {
  if (spare_ && count <= pipelinechunksize) {
    capacity = pipelinechunksize;
    return std::move(spare_);
  }
  std::unique_lock lock(mutex_);
  waitforplace(lock);
  capacity = std::max(count, pipelinechunksize);
  if (capacity == pipelinechunksize && !freechunks_.empty()) {
    std::unique_ptr<char[]> chunk = std::move(freechunks_.back());
    freechunks_.pop_back();
    return chunk;
  }
  lock.unlock();
  return std::make_unique_for_overwrite<char[]>(capacity);
}

void tpipeline::takeplace() {
  std::unique_lock lock(mutex_);
  waitforplace(lock);
}

void tpipeline::waitforplace(std::unique_lock<std::mutex>& lock) {
  if (failed_) {
    stopped();
  }
  if (chunksinuse_ >= maxchunks_) {
    publish(lock);
    progress_.wait(lock, [this] { return failed_ || chunksinuse_ < maxchunks_; });
    if (failed_) {
      stopped();
    }
  }
  ++chunksinuse_;
}

void tpipeline::keepspare(std::unique_ptr<char[]> chunk, size_t capacity) {
  if (capacity == pipelinechunksize && !spare_) {
    spare_ = std::move(chunk);
    return;
  }
  std::lock_guard lock(mutex_);
  --chunksinuse_;
}

void tpipeline::drain() {
  std::unique_lock lock(mutex_);
  if (failed_) {
    stopped();
  }
  publish(lock);
  progress_.wait(lock, [this] { return failed_ || (queue_.empty() && !busy_); });
  if (failed_) {
    stopped();
  }
}

void tpipeline::stopped() {
  pending_.clear();
  throw tpipelinestop{};
}

void tpipeline::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return ended_ || !queue_.empty(); });
    if (queue_.empty()) {
      break;
    }
    std::deque<top> batch;
    batch.swap(queue_);
    busy_ = true;
    progress_.notify_one();
    lock.unlock();
    std::exception_ptr error;
    for (top& op : batch) {
      try {
        perform(op);
      } catch (...) {
        error = std::current_exception();
        break;
      }
      if (op.placed) {
        giveback(op);
      }
    }
    lock.lock();
    busy_ = false;
    if (error) {
      failed_ = true;
      failure_ = error;
      queue_.clear();
      progress_.notify_one();
      break;
    }
    progress_.notify_one();
  }
  lock.unlock();
  current_.reset();
}

void tpipeline::giveback(top& op) {
  op.holds.clear(); // the blocks go back to their budget, outside the pipeline's lock
  std::lock_guard lock(mutex_);
  --chunksinuse_;
  if (op.chunk && op.capacity == pipelinechunksize) {
    freechunks_.push_back(std::move(op.chunk));
  }
  progress_.notify_one();
}

void tpipeline::perform(top& op) {
  switch (op.kind) {
  case topkind::consolewrite:
    console::write(op.text);
    break;
  case topkind::consoleflush:
    console::flush();
    break;
  case topkind::makedirectory:
    output_.makedirectory(op.text);
    break;
  case topkind::createfile:
    current_ = output_.createfile(op.text);
    break;
  case topkind::write: {
    size_t offset = 0;
    for (const tsegment& segment : op.segments) {
      char* room = current_->room(segment.room);
      if (segment.committed > 0 && segment.held) {
        std::memcpy(room, segment.held, segment.committed);
        current_->commit(segment.committed);
      } else if (segment.committed > 0) {
        std::memcpy(room, op.chunk.get() + offset, segment.committed);
        current_->commit(segment.committed);
        offset += segment.committed;
      }
    }
    break;
  }
  case topkind::fileexpect:
    current_->expect(op.size);
    break;
  case topkind::fileflush:
    current_->flush();
    break;
  case topkind::fileclose:
    current_->close();
    break;
  case topkind::filerelease:
    current_.reset();
    break;
  case topkind::raise:
    std::rethrow_exception(op.error);
  }
}

} // namespace pckx
