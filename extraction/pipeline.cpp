#include "extraction/pipeline.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"

namespace pckx {

namespace {

// Raised on the walking thread once the second thread has stopped on a failure; it only unwinds
// the walk, and the failure is what goes on.
struct tpipelinestop {};

// A batch is handed over once it holds this many operations (fewer under a small bound) or file
// bytes; the walking thread waits for the second one only at the bound, so the two meet about
// once per batch at most.
constexpr size_t batchops = 1024;
constexpr size_t batchbytes = 1024 * 1024;
// Operations handed over and not yet performed at most, per place of the bound (entries without
// data need no chunks): 65,536 under the usual bound. The walking thread, once there, goes on
// when half of them are done.
constexpr size_t opsperplace = 64;
// File bytes of many files are collected one after the other in chunks of up to this many
// places; the second thread hands back places an eighth of the bound at a time.
constexpr size_t maxchunkplaces = 16;
// Threads that write files ahead besides the second one: two threads creating files in two
// directories were measured to take half the time of one, three no less than two on two cores.
constexpr size_t aheadhelpers = 1;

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

// An output file of the pipeline: its rooms and commits are collected in the pipeline's chunk and
// queued as writes, each in the order made, a write at most a chunk's worth of bytes. Only one
// is open at a time.
class tqueuedfile final : public toutputfilebase {
public:
  explicit tqueuedfile(tpipeline& pipeline) : pipeline_(pipeline) {}
  ~tqueuedfile() override {
    send(false);
    pipeline_.queue({tpipeline::topkind::filerelease}, false);
  }
  tqueuedfile(const tqueuedfile&) = delete;
  tqueuedfile& operator=(const tqueuedfile&) = delete;

  char* room(size_t count) override {
    bool fits = pipeline_.fits(count);
    if (holding_ || !fits || bytes_ + count > pipelinechunksize) {
      send(true);
    }
    if (!fits) {
      pipeline_.newchunk(count);
    }
    char* room = pipeline_.chunkroom();
    pipeline_.filesegments_.push_back({static_cast<uint32_t>(count), 0, room});
    return room;
  }

  void commit(size_t count) override {
    auto& segments = pipeline_.filesegments_;
    if (segments.empty()) {
      segments.push_back({0, 0, pipeline_.chunkroom()});
    }
    segments.back().committed += static_cast<uint32_t>(count);
    pipeline_.chunkused_ += count;
    bytes_ += count;
  }

  bool keepsheld() const override { return true; }

  // A write op carries either chunk bytes or held ones, and at most a chunk's worth of either.
  void commitheld(size_t roomsize, const char* data, size_t count,
                  std::shared_ptr<const void> hold) override {
    if (!holding_ || bytes_ + count > pipelinechunksize) {
      send(true);
      pipeline_.takeplaces(1);
      holding_ = true;
    }
    pipeline_.filesegments_.push_back(
        {static_cast<uint32_t>(roomsize), static_cast<uint32_t>(count), data});
    bytes_ += count;
    auto& holds = pipeline_.fileholds_;
    if (holds.empty() || holds.back() != hold) {
      holds.push_back(std::move(hold));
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
  // Queues what was collected as one write.
  void send(bool mayblock) {
    auto& segments = pipeline_.filesegments_;
    auto& holds = pipeline_.fileholds_;
    if (segments.empty()) {
      return;
    }
    tpipeline::tbatch& batch = pipeline_.pending_;
    tpipeline::top op{tpipeline::topkind::write};
    op.first = batch.segments.size();
    op.count = segments.size();
    batch.segments.insert(batch.segments.end(), segments.begin(), segments.end());
    op.holdfirst = batch.holds.size();
    op.holdcount = holds.size();
    for (auto& hold : holds) {
      batch.holds.push_back(std::move(hold));
    }
    op.places = holding_ ? 1 : 0;
    batch.bytes += bytes_;
    segments.clear();
    holds.clear();
    holding_ = false;
    bytes_ = 0;
    pipeline_.queue(std::move(op), mayblock);
  }

  tpipeline& pipeline_;
  bool holding_ = false; // the segments hold held bytes, and their op has its place in the bound
  size_t bytes_ = 0;     // committed in the segments
};

void tpipeline::tbatch::clear() {
  ops.clear();
  text.clear();
  segments.clear();
  holds.clear();
  bytes = 0;
}

tpipeline::tpipeline(toutputside& output, size_t bound)
    : output_(output), maxplaces_(std::max<size_t>(bound / pipelinechunksize, 2)),
      chunkplaces_(std::clamp<size_t>(maxplaces_ / 8, 1, maxchunkplaces)),
      placestep_(std::max<size_t>(maxplaces_ / 8, 1)), maxops_(maxplaces_ * opsperplace),
      batchops_(std::min(batchops, maxops_ / 4)),
      ahead_(output.writesahead()
                 ? std::make_unique<taheadwriter>(output, static_cast<taheadwriter::tjobs&>(*this),
                                                  aheadhelpers)
                 : nullptr),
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
  queuetext(topkind::makedirectory, local);
}

std::unique_ptr<toutputfilebase> tpipeline::createfile(const std::string& local) {
  queuetext(topkind::createfile, local);
  return std::make_unique<tqueuedfile>(*this);
}

bool tpipeline::exists(const std::string& local) {
  drain();
  return output_.exists(local);
}

void tpipeline::write(std::string_view text) {
  queuetext(topkind::consolewrite, text);
}

void tpipeline::flush() {
  queue({topkind::consoleflush});
}

void tpipeline::finish(std::exception_ptr walkerror) {
  if (walkerror && !isstop(walkerror)) {
    top op{topkind::raise};
    op.error = walkerror;
    pending_.ops.push_back(std::move(op));
  }
  {
    std::lock_guard lock(mutex_);
    if (!failed_) {
      publish();
    }
    ended_ = true;
  }
  work_.notify_one();
  thread_.join();
  pending_.clear();
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void tpipeline::queue(top op, bool mayblock) {
  pending_.ops.push_back(std::move(op));
  if (mayblock && (pending_.ops.size() >= batchops_ || pending_.bytes >= batchbytes)) {
    handover();
  }
}

void tpipeline::queuetext(topkind kind, std::string_view text) {
  top op{kind};
  op.first = pending_.text.size();
  op.count = text.size();
  pending_.text.append(text);
  queue(std::move(op));
}

void tpipeline::handover() {
  std::unique_lock lock(mutex_);
  if (failed_) {
    stopped();
  }
  publish();
  if (opspublished_ - opsdone_ > maxops_) {
    needops_ = opspublished_ - maxops_ / 2;
    waitforwriter(lock);
  }
}

// The lock is held.
void tpipeline::publish() {
  if (pending_.ops.empty()) {
    return;
  }
  opspublished_ += pending_.ops.size();
  queue_.push_back(std::move(pending_));
  if (sparebatches_.empty()) {
    pending_ = tbatch{};
  } else {
    pending_ = std::move(sparebatches_.back());
    sparebatches_.pop_back();
  }
  if (writerwaits_) {
    work_.notify_one();
  }
}

void tpipeline::newchunk(size_t count) {
  if (chunk_) {
    top op{topkind::releasechunk};
    op.places = static_cast<uint32_t>(chunkheld_);
    op.chunk = std::move(chunk_);
    op.capacity = chunkcapacity_;
    queue(std::move(op), false);
  }
  size_t usual = chunkplaces_ * pipelinechunksize;
  size_t capacity = std::max(count, usual);
  chunkheld_ = takeplaces((capacity + pipelinechunksize - 1) / pipelinechunksize);
  chunk_ = capacity == usual ? freechunk() : nullptr;
  if (!chunk_) {
    chunk_ = std::make_unique_for_overwrite<char[]>(capacity);
  }
  chunkcapacity_ = capacity;
  chunkused_ = 0;
}

std::unique_ptr<char[]> tpipeline::freechunk() {
  if (freechunks_.empty()) {
    std::lock_guard lock(mutex_);
    freechunks_.swap(sparechunks_);
  }
  if (freechunks_.empty()) {
    return nullptr;
  }
  std::unique_ptr<char[]> chunk = std::move(freechunks_.back());
  freechunks_.pop_back();
  return chunk;
}

size_t tpipeline::takeplaces(size_t count) {
  count = std::min(count, maxplaces_); // a room larger than the bound waits for all of it
  if (placestaken_ + count - placesreturned_.load(std::memory_order_acquire) > maxplaces_) {
    std::unique_lock lock(mutex_);
    if (failed_) {
      stopped();
    }
    publish();
    needplaces_ = placestaken_ + count - maxplaces_;
    waitforwriter(lock);
  }
  placestaken_ += count;
  return count;
}

void tpipeline::drain() {
  std::unique_lock lock(mutex_);
  if (failed_) {
    stopped();
  }
  publish();
  needidle_ = true;
  waitforwriter(lock);
}

void tpipeline::waitforwriter(std::unique_lock<std::mutex>& lock) {
  walkerwaits_ = true;
  progress_.wait(lock, [this] { return walkercangoon(); });
  walkerwaits_ = false;
  needplaces_ = 0;
  needops_ = 0;
  needidle_ = false;
  if (failed_) {
    stopped();
  }
}

bool tpipeline::walkercangoon() const {
  return failed_ || (placesreturned_.load(std::memory_order_relaxed) >= needplaces_ &&
                     opsdone_ >= needops_ && (!needidle_ || (queue_.empty() && !busy_)));
}

void tpipeline::stopped() {
  pending_.clear();
  filesegments_.clear();
  fileholds_.clear();
  throw tpipelinestop{};
}

void tpipeline::run() {
  std::vector<tbatch> batches;
  tdone done;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      handback(done);
      busy_ = false;
      if (walkerwaits_ && walkercangoon()) {
        progress_.notify_one();
      }
      writerwaits_ = true;
      work_.wait(lock, [this] { return ended_ || !queue_.empty(); });
      writerwaits_ = false;
      if (queue_.empty()) {
        break;
      }
    }
    batches.swap(queue_);
    busy_ = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      performall(batches, done);
    } catch (...) {
      error = std::current_exception();
    }
    batches.clear();
    lock.lock();
    if (error) {
      failed_ = true;
      failure_ = error;
      queue_.clear();
      busy_ = false;
      progress_.notify_one();
      break;
    }
  }
  lock.unlock();
  current_.reset();
}

// Done with the batch: it goes back, with what was done, an eighth of the bound at a time.
void tpipeline::finishbatch(tbatch& batch, tdone& done) {
  done.ops += batch.ops.size();
  batch.clear();
  done.batches.push_back(std::move(batch));
  if (done.places >= placestep_ || done.ops >= maxops_ / 8) {
    std::lock_guard lock(mutex_);
    handback(done);
    if (walkerwaits_ && walkercangoon()) {
      progress_.notify_one();
    }
  }
}

// The lock is held.
void tpipeline::handback(tdone& done) {
  placesreturned_.store(placesreturned_.load(std::memory_order_relaxed) + done.places,
                        std::memory_order_release);
  opsdone_ += done.ops;
  for (auto& chunk : done.chunks) {
    sparechunks_.push_back(std::move(chunk));
  }
  for (auto& batch : done.batches) {
    sparebatches_.push_back(std::move(batch));
  }
  done.places = 0;
  done.ops = 0;
  done.chunks.clear();
  done.batches.clear();
}

void tpipeline::writesegments(const tbatch& batch, const top& op, toutputfilebase& out) {
  for (size_t index = op.first; index < op.first + op.count; ++index) {
    const tsegment& segment = batch.segments[index];
    char* room = out.room(segment.room);
    if (segment.committed > 0) {
      std::memcpy(room, segment.data, segment.committed);
      out.commit(segment.committed);
    }
  }
}

void tpipeline::perform(tbatch& batch, top& op, tdone& done) {
  switch (op.kind) {
  case topkind::consolewrite:
    console::write(std::string_view(batch.text).substr(op.first, op.count));
    break;
  case topkind::consoleflush:
    console::flush();
    break;
  case topkind::makedirectory:
    name_.assign(batch.text, op.first, op.count);
    output_.makedirectory(name_);
    break;
  case topkind::createfile:
    name_.assign(batch.text, op.first, op.count);
    current_ = output_.createfile(name_);
    break;
  case topkind::write:
    writesegments(batch, op, *current_);
    // The blocks go back to their budget as soon as their bytes are in the file's buffer.
    for (size_t index = op.holdfirst; index < op.holdfirst + op.holdcount; ++index) {
      batch.holds[index].reset();
    }
    break;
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
  case topkind::releasechunk:
    if (op.capacity == chunkplaces_ * pipelinechunksize) {
      done.chunks.push_back(std::move(op.chunk));
    }
    break;
  }
  done.places += op.places;
}

} // namespace pckx
