// The prefetcher: a thread that converts the files ahead of the one a walk has just opened.
//
// The caller states the order in which it will open the entries. When an entry is opened through
// the prefetcher, the next entries of that order whose reading plan reads ahead (converted,
// streamed, larger than one read-ahead block) become jobs, in that order; the thread converts the
// first job that can go on, one block at a time, into a run of read-ahead
// (reading/readahead.h) of the job's own, with a quiet converter and the archive's
// stream read under the archive's lock. When the walk opens a job's entry, its run is offered to
// the entry's reader, which serves its reads from it as long as they come as a run and the run made
// its bytes without fault, and otherwise takes them itself with its own converter, still at the
// start; so faults surface at the same read with the same message, once, as without the prefetcher.
// Jobs for entries that were passed over are dropped; an entry opened that the order does not hold
// where the walk stands gets no run and changes nothing.
//
// Bounds: the blocks of all runs, made ahead, handed over and not yet read, or lent and still
// held, stay under the budget (the thread waits for room); at most maxjobs jobs wait, and each job
// started holds a converter and its input buffer besides (about 170 KiB). A prefetcher that only
// checks (tprefetchuse::check) makes checking runs, which hold no blocks: its jobs are bounded by
// their count alone, and a job done holds nothing but how far its entry read without fault.
//
// Measured: pckextract -quiet on the full-size large corpus of bench/ (1 GiB deflated in 5 files)
// took 2.06 s with the prefetcher and 3.49 s with the write thread alone, against bsdtar's 3.39 s
// (hyperfine, 5 runs, otherwise idle 2-core machine); -quiet -simulate 1.87 s. Before the
// thread left a claimed job at its next block, the walk waited for it to finish the whole file
// whenever it caught up, and the same run took 2.93 s. With checking runs taken from the far end,
// -quiet -simulate of the same corpus took 0.66 s against 0.98 s when it read and held blocks
// (1.04 s of CPU against 1.62 s; 7 alternated runs, on a 2-core machine where
// unzip -tq took 5.65 s).
#include "reading/prefetch.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "reading/archivestate.h"
#include "reading/entryreader.h"

namespace pckx {

namespace {

// Jobs waiting at most; places of the order looked at per entry opened, at most.
constexpr size_t maxjobs = 64;
constexpr int32_t maxscan = 4096;

// One entry to convert ahead: its place in the order and what reading it takes.
struct tjob {
  int32_t position;
  tentryplace place;
  std::unique_ptr<treadahead> run; // none until the thread starts the job
  bool done = false;               // the thread can make nothing more for it
};

} // namespace

class tprefetcher::twork {
public:
  twork(tprefetchsource source, std::vector<int32_t> order, int64_t bytes, tprefetchuse use)
      : source_(std::move(source)), order_(std::move(order)),
        budget_(std::make_shared<treadaheadbudget>(bytes)),
        kind_(use == tprefetchuse::check ? trunkind::checking : trunkind::keeping) {
    if (!source_.lock->sync) {
      source_.lock->sync = std::make_unique<tmutexsync>();
      ownssync_ = true;
    }
    thread_ = std::thread([this] { run(); });
  }

  ~twork() {
    {
      std::lock_guard<std::mutex> guard(budget_->mutex);
      stopping_ = true;
    }
    budget_->changed.notify_all();
    thread_.join();
    jobs_.clear();
    if (ownssync_) {
      source_.lock->sync.reset();
    }
  }

  twork(const twork&) = delete;
  twork& operator=(const twork&) = delete;

  std::unique_ptr<tentryreader> openentry(int32_t index);
  int64_t handedover() const { return handedover_; }
  void settle() {
    std::unique_lock<std::mutex> lock(budget_->mutex);
    budget_->changed.wait(lock, [&] { return !busy_ && !(nextjob() && budget_->roomforblock()); });
  }

private:
  // The place of index in the order, looking forward from where the walk stands, or -1.
  int32_t positionof(int32_t index) const;
  // The run made for the entry at position, if any; the jobs up to it end, and those behind it
  // are added.
  std::unique_ptr<treadahead> opened(int32_t position);

  void run();
  tjob* nextjob();
  tjob* nextcheck();
  void schedule(int32_t position);

  tprefetchsource source_;
  const std::vector<int32_t> order_;
  std::shared_ptr<treadaheadbudget> budget_; // its mutex guards what follows
  const trunkind kind_;                      // of the runs made
  std::deque<tjob> jobs_;                    // in the order's order
  int32_t scannedto_ = 0;                    // places before it have been looked at
  const tjob* busy_ = nullptr;               // the thread works on it, outside the lock
  int32_t claimed_ = -1; // the place of the entry opened last: its job and those before are not
                         // the thread's to go on with
  int32_t cursor_ = 0;   // the place after the entry opened last; the opening thread's
  bool stopping_ = false;
  bool ownssync_ = false;
  int64_t handedover_ = 0; // the opening thread's
  std::thread thread_;
};

int32_t tprefetcher::twork::positionof(int32_t index) const {
  const auto count = static_cast<int32_t>(order_.size());
  const int32_t last = cursor_ + std::min(maxscan, count - cursor_);
  for (int32_t position = cursor_; position < last; ++position) {
    if (order_[static_cast<size_t>(position)] == index) {
      return position;
    }
  }
  return -1;
}

std::unique_ptr<tentryreader> tprefetcher::twork::openentry(int32_t index) {
  tentryplace place = source_.placeof(index);
  auto reader = std::make_unique<tentryreadcore>(
      tentrysource(source_.lock, source_.stream, place.offset, place.storedsize), place.size,
      place.conversion, place.plan);
  int32_t position = positionof(index);
  if (position >= 0) {
    cursor_ = position + 1;
    std::unique_ptr<treadahead> made = opened(position);
    if (made && place.plan.readahead > 0 && reader->started()) {
      reader->offer(std::move(made));
      ++handedover_;
    }
  }
  return source_.face ? source_.face(std::move(reader)) : std::move(reader);
}

std::unique_ptr<treadahead> tprefetcher::twork::opened(int32_t position) {
  std::unique_ptr<treadahead> made;
  std::vector<std::unique_ptr<treadahead>> passed; // dropped once the lock is left
  bool changed = false;
  {
    std::unique_lock<std::mutex> lock(budget_->mutex);
    // The thread leaves the entry's job at its next block rather than going on with it.
    claimed_ = position;
    budget_->changed.wait(lock, [&] { return !busy_ || busy_->position > position; });
    while (!jobs_.empty() && jobs_.front().position <= position) {
      if (jobs_.front().position == position) {
        made = std::move(jobs_.front().run);
      } else if (jobs_.front().run) {
        passed.push_back(std::move(jobs_.front().run));
      }
      jobs_.pop_front();
      changed = true;
    }
    size_t before = jobs_.size();
    schedule(position);
    changed = changed || jobs_.size() != before;
  }
  // Only a change of the jobs concerns the waiting threads: a wake-up for every entry opened
  // would cost a system call per file in an archive of small files.
  if (changed) {
    budget_->changed.notify_all();
  }
  return made;
}

// Adds the entries behind position whose plan reads ahead, as far as the budget reaches (checking
// runs hold no data: only the count of jobs bounds them).
void tprefetcher::twork::schedule(int32_t position) {
  int64_t waiting = 0;
  for (const tjob& job : jobs_) {
    waiting += job.place.size;
  }
  int32_t next = std::max(position + 1, scannedto_);
  const auto count = static_cast<int32_t>(order_.size());
  const int32_t last = next + std::min(maxscan, count - next);
  const int64_t limit = kind_ == trunkind::checking ? INT64_MAX : budget_->limit;
  for (; next < last && jobs_.size() < maxjobs && waiting < limit; ++next) {
    tentryplace place = source_.placeof(order_[static_cast<size_t>(next)]);
    if (place.plan.kind == treadingplan::streamed && place.plan.readahead > 0) {
      jobs_.push_back({next, place, nullptr});
      waiting += place.size;
    }
  }
  scannedto_ = next;
}

tjob* tprefetcher::twork::nextjob() {
  if (kind_ == trunkind::checking) {
    return nextcheck();
  }
  for (tjob& job : jobs_) {
    if (!job.done && job.position > claimed_) {
      return &job;
    }
  }
  return nullptr;
}

// Checks are taken from the far end of the jobs, each finished before the next: the walk checks
// the entries in front of it itself, and the two meet once, at the last entries, instead of the
// walk taking over half-checked entries all the way and finishing the last one alone.
tjob* tprefetcher::twork::nextcheck() {
  tjob* last = nullptr;
  for (auto job = jobs_.rbegin(); job != jobs_.rend() && job->position > claimed_; ++job) {
    if (job->done) {
      continue;
    }
    if (job->run) {
      return &*job;
    }
    last = last ? last : &*job;
  }
  return last;
}

void tprefetcher::twork::run() {
  std::unique_lock<std::mutex> lock(budget_->mutex);
  for (;;) {
    budget_->changed.wait(lock,
                          [&] { return stopping_ || (nextjob() && budget_->roomforblock()); });
    if (stopping_) {
      return;
    }
    tjob& job = *nextjob();
    busy_ = &job;
    lock.unlock();
    bool more = false;
    try {
      if (!job.run) {
        const tentryplace& place = job.place;
        job.run =
            treadahead::startahead(place.conversion,
                                   std::make_unique<tentrysource>(source_.lock, source_.stream,
                                                                  place.offset, place.storedsize),
                                   place.size, budget_, kind_);
      }
      more = job.run && job.run->makeblock();
    } catch (...) {
      // Out of memory, or the archive could not be read: the job ends here, and its entry's
      // reader converts the rest itself.
    }
    lock.lock();
    busy_ = nullptr;
    job.done = !more;
    budget_->changed.notify_all();
  }
}

namespace {

tentryplace placeofentry(const tpckarchive::tstate& state, int32_t index) {
  const tentry& entry = state.entries[static_cast<size_t>(index)];
  return {state.conversion(index), entry.offset, entry.storedsize, entry.size, state.plan(index)};
}

} // namespace

tprefetcher::tprefetcher(tprefetchsource source, std::vector<int32_t> order, int64_t bytes,
                         tprefetchuse use)
    : work_(std::make_unique<twork>(std::move(source), std::move(order), bytes, use)) {}

tprefetcher::tprefetcher(const tpckarchive& archive, std::vector<int32_t> order, int64_t bytes,
                         tprefetchuse use) {
  std::shared_ptr<const tpckarchive::tstate> state = archive.state_;
  tprefetchsource source{&state->lock, state->stream.get(),
                         [state](int32_t index) { return placeofentry(*state, index); },
                         [state](std::unique_ptr<tentryreadcore> reader) {
                           return facereader(state, std::move(reader));
                         }};
  work_ = std::make_unique<twork>(std::move(source), std::move(order), bytes, use);
}

tprefetcher::~tprefetcher() = default;

std::unique_ptr<tentryreader> tprefetcher::openentry(int32_t index) {
  return work_->openentry(index);
}

int64_t tprefetcher::handedover() const {
  return work_->handedover();
}

void tprefetcher::settle() {
  work_->settle();
}

} // namespace pckx
