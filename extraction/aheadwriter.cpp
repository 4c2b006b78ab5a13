/*
 * Writes a run of files on several threads and keeps how each ended. start publishes the run,
 * helpers claim jobs from its back while await claims from its front, and perform stores each
 * job's state and wakes the waiter. Claims go through one atomic word, so no job is done twice.
 * start, await and stop are for one thread alone, as they share buffer_ and count_ without a
 * common lock.
 */
#include "extraction/aheadwriter.h"

namespace pckx {

// Refuses a name already recorded, or one below a name taken as a file. Taking a/b/c as a file
// also records a and a/b, so a/b is refused afterwards, as is a/b/c/d.
bool taheadpaths::take(std::string_view local, bool isfile) {
  if (paths_.contains(local)) {
    return false;
  }
  for (size_t slash = local.find('/'); slash != std::string::npos;
       slash = local.find('/', slash + 1)) {
    auto [where, added] = paths_.try_emplace(local.substr(0, slash), above);
    if (!added && where->second == file) {
      return false;
    }
  }
  paths_.emplace(local, isfile ? file : directory);
  return true;
}

taheadwriter::taheadwriter(toutputside& output, tjobs& jobs, size_t helpers)
    : output_(output), jobs_(jobs),
      buffer_(std::make_unique_for_overwrite<char[]>(aheadbuffersize)) {
  for (size_t index = 0; index < helpers; ++index) {
    helpers_.emplace_back([this] { help(); });
  }
}

taheadwriter::~taheadwriter() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    untaken_.store(0);
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) {
    helper.join();
  }
}

void taheadwriter::start(size_t count) {
  std::unique_lock lock(mutex_);
  // A helper may still be leaving the run before; replacing states_ or refilling untaken_ under it
  // would mix the two runs.
  left_.wait(lock, [this] { return inside_ == 0; });
  if (count > capacity_) {
    capacity_ = std::max(count, 2 * capacity_);
    states_ = std::make_unique<std::atomic<tresult>[]>(capacity_);
  }
  for (size_t job = 0; job < count; ++job) {
    states_[job].store(tresult::pending, std::memory_order_relaxed);
  }
  count_ = count;
  untaken_.store(count);
  ++run_;
  lock.unlock();
  wake_.notify_all();
}

bool taheadwriter::claim(size_t& job, bool front) {
  uint64_t untaken = untaken_.load();
  uint64_t rest;
  do {
    uint64_t first = untaken >> 32;
    uint64_t end = untaken & 0xffffffff;
    if (first >= end) {
      return false;
    }
    // With [0, 5) untaken, the front takes job 0 and leaves [1, 5), while the back takes job 4 and
    // leaves [0, 4).
    job = front ? first : end - 1;
    rest = front ? ((first + 1) << 32 | end) : (first << 32 | (end - 1));
  } while (!untaken_.compare_exchange_weak(untaken, rest));
  return true;
}

taheadwriter::tresult taheadwriter::await(size_t job) {
  for (;;) {
    tresult state = states_[job].load(std::memory_order_acquire);
    if (state != tresult::pending) {
      return state;
    }
    size_t other;
    if (claim(other, true)) {
      perform(other, {buffer_.get(), aheadbuffersize});
    } else {
      // With nothing left to claim, the job is in a helper's hands.
      std::unique_lock lock(donemutex_);
      done_.wait(lock,
                 [&] { return states_[job].load(std::memory_order_acquire) != tresult::pending; });
    }
  }
}

void taheadwriter::stop(size_t first) {
  {
    std::unique_lock lock(mutex_);
    untaken_.store(0);
    left_.wait(lock, [this] { return inside_ == 0; });
  }
  // Only written files are removed: a job that ended as notmade may have met a file at its name
  // that this run did not make. With count_ 5 and first 3, this visits 4, then 3.
  for (size_t job = count_; job-- > first;) {
    if (states_[job].load(std::memory_order_acquire) == tresult::written) {
      output_.removeahead(std::string(jobs_.aheadlocal(job)));
    }
  }
  count_ = 0;
}

void taheadwriter::perform(size_t job, std::span<char> buffer) {
  std::string local(jobs_.aheadlocal(job));
  bool full = false;
  tresult result = tresult::notmade;
  if (std::unique_ptr<toutputfilebase> out = output_.createahead(local, buffer, full)) {
    try {
      jobs_.writeahead(job, *out);
      result = tresult::written;
    } catch (...) {
      // Written again in its turn, where the failure is the one that goes on.
      result = tresult::removed;
    }
    out.reset();
    if (result == tresult::removed) {
      output_.removeahead(local);
    }
  }
  if (full) {
    result = tresult::full;
  }
  {
    // Under the waiters' lock, so that none reads the state before and sleeps after the store.
    std::lock_guard lock(donemutex_);
    states_[job].store(result, std::memory_order_release);
  }
  done_.notify_all();
}

void taheadwriter::help() {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(aheadbuffersize);
  std::unique_lock lock(mutex_);
  uint64_t seen = 0;
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || run_ != seen; });
    if (quit_) {
      return;
    }
    // A helper that slept through a run goes straight to the newest, and just leaves again if
    // nothing is left to claim.
    seen = run_;
    ++inside_;
    lock.unlock();
    size_t job;
    while (claim(job, false)) {
      perform(job, {buffer.get(), aheadbuffersize});
    }
    lock.lock();
    if (--inside_ == 0) {
      left_.notify_all();
    }
  }
}

} // namespace pckx
