// The prefetcher: a thread that converts the files ahead of the one a walk has just opened.
//
// When a file is opened through the prefetcher, the next files in table order that the engine
// would read with the read-ahead (converted, streamed, larger than one read-ahead block) become
// jobs, in that order; the thread converts the first job that can go on, one block at a time,
// into a run of read-ahead (Unitdiraccessarchive_readahead) of the job's own, with a quiet
// converter and the archive's stream read under the archive's lock. When the walk opens a job's
// file, its run is offered to the file, which serves its reads from it as long as they come as a
// run and the run made its bytes without fault, and otherwise takes them itself with its own
// converter, still at the start; so faults surface at the same read with the same message, once,
// as without the prefetcher. Jobs for files that were passed over are dropped.
//
// Bounds: the blocks of all runs, made ahead, handed over and not yet read, or lent and still
// held, stay under the budget (the thread waits for room); at most maxjobs jobs wait, and each job
// started holds a converter and its input buffer besides (about 170 KiB).
//
// Measured: pckextract -quiet on the full-size large corpus of bench/ (1 GiB deflated in 5 files)
// took 2.06 s with the prefetcher and 3.49 s with the write thread alone, against bsdtar's 3.39 s
// (hyperfine, 5 runs, otherwise idle 2-core machine); -quiet -simulate 1.87 s. Before the
// thread left a claimed job at its next block, the walk waited for it to finish the whole file
// whenever it caught up, and the same run took 2.93 s.
#include "diraccess/Unitdiraccessprefetch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "diraccess/Unitdiraccessarchive_reader.h"

namespace pckx {

namespace {

// Jobs waiting at most; entries looked at per file opened, at most.
constexpr size_t maxjobs = 64;
constexpr int32_t maxscan = 4096;

// Recursive, as a critical section is: whoever holds the lock may take it again.
class tmutexsync final : public tsyncobject {
public:
  void enter() override { mutex_.lock(); }
  void leave() override { mutex_.unlock(); }

private:
  std::recursive_mutex mutex_;
};

// One file to convert ahead: its entry's place in the table and what reading it takes.
struct tjob {
  int32_t index;
  tconversion conversion;
  int32_t offset;
  int32_t storedsize;
  int32_t size;
  std::unique_ptr<treadahead> run; // none until the thread starts the job
  bool done = false;               // the thread can make nothing more for it
};

// Whether openfile would give the entry's file a streamed conversion with read-ahead.
bool readahead(const tdbentry* entry, int32_t accessmode) {
  return entry && !entry->isdir && entry->conversion &&
         entry->conversion != &conversionunsupported &&
         entry->conversion != &conversionaccessdenied && entry->size > readaheadblocksize &&
         !(accessmode == 2 && entry->size <= wholefilelimit);
}

} // namespace

class tprefetcher::twork {
public:
  twork(tdiraccessarchive& archive, int64_t bytes)
      : archive_(archive), budget_(std::make_shared<treadaheadbudget>(bytes)) {
    if (!archive_.lock->sync) {
      archive_.lock->sync = std::make_unique<tmutexsync>();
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
      archive_.lock->sync.reset();
    }
  }

  twork(const twork&) = delete;
  twork& operator=(const twork&) = delete;

  std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string& path);
  int64_t handedover() const { return handedover_; }
  void settle() {
    std::unique_lock<std::mutex> lock(budget_->mutex);
    budget_->changed.wait(lock, [&] { return !busy_ && !(nextjob() && budget_->roomforblock()); });
  }

private:
  // The run made for the entry at index, if any; the jobs up to it end, and those behind it are
  // added.
  std::unique_ptr<treadahead> opened(int32_t index);

  void run();
  tjob* nextjob();
  void schedule(int32_t index);

  tdiraccessarchive& archive_;
  std::shared_ptr<treadaheadbudget> budget_; // its mutex guards what follows
  std::deque<tjob> jobs_;                    // in table order
  int32_t scannedto_ = 0;                    // entries before it have been looked at
  const tjob* busy_ = nullptr;               // the thread works on it, outside the lock
  int32_t claimed_ = -1; // the entry of the file opened last: its job and those before are not
                         // the thread's to go on with
  bool stopping_ = false;
  bool ownssync_ = false;
  int64_t handedover_ = 0; // the opening thread's
  std::thread thread_;
};

std::unique_ptr<tdiraccessfilebase> tprefetcher::twork::openfile(const std::u16string& path) {
  std::unique_ptr<tdiraccessfilebase> file = archive_.openfile(path);
  auto* archivefile = dynamic_cast<tarchivefile*>(file.get());
  auto* streamed = archivefile ? dynamic_cast<tstreamedread*>(archivefile->conversion()) : nullptr;
  if (streamed && streamed->readaheadsize() > 0) {
    if (std::unique_ptr<treadahead> run = opened(archive_.findentry(path))) {
      streamed->offer(std::move(run));
      ++handedover_;
    }
  }
  return file;
}

std::unique_ptr<treadahead> tprefetcher::twork::opened(int32_t index) {
  std::unique_ptr<treadahead> run;
  std::vector<std::unique_ptr<treadahead>> passed; // dropped once the lock is left
  {
    std::unique_lock<std::mutex> lock(budget_->mutex);
    // The thread leaves the file's job at its next block rather than going on with it.
    claimed_ = index;
    budget_->changed.wait(lock, [&] { return !busy_ || busy_->index > index; });
    while (!jobs_.empty() && jobs_.front().index <= index) {
      if (jobs_.front().index == index) {
        run = std::move(jobs_.front().run);
      } else if (jobs_.front().run) {
        passed.push_back(std::move(jobs_.front().run));
      }
      jobs_.pop_front();
    }
    schedule(index);
  }
  budget_->changed.notify_all();
  return run;
}

// Adds the entries behind index that a walk would read with the read-ahead, as far as the
// budget reaches.
void tprefetcher::twork::schedule(int32_t index) {
  int64_t waiting = 0;
  for (const tjob& job : jobs_) {
    waiting += job.size;
  }
  int32_t next = std::max(index + 1, scannedto_);
  const auto count = static_cast<int32_t>(archive_.entries.size());
  const int32_t last = next + std::min(maxscan, count - next);
  for (; next < last && jobs_.size() < maxjobs && waiting < budget_->limit; ++next) {
    const tdbentry* entry = archive_.entries[static_cast<size_t>(next)].get();
    if (readahead(entry, archive_.accessmode)) {
      jobs_.push_back(
          {next, entry->conversion, entry->offset, entry->storedsize, entry->size, nullptr});
      waiting += entry->size;
    }
  }
  scannedto_ = next;
}

tjob* tprefetcher::twork::nextjob() {
  for (tjob& job : jobs_) {
    if (!job.done && job.index > claimed_) {
      return &job;
    }
  }
  return nullptr;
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
        job.run =
            treadahead::startahead(job.conversion,
                                   std::make_unique<tentrysource>(archive_.lock, archive_.stream,
                                                                  job.offset, job.storedsize),
                                   job.size, budget_);
      }
      more = job.run && job.run->makeblock();
    } catch (...) {
      // Out of memory: the job ends here, and its file converts the rest itself.
    }
    lock.lock();
    busy_ = nullptr;
    job.done = !more;
    budget_->changed.notify_all();
  }
}

tprefetcher::tprefetcher(tdiraccessarchive& archive, int64_t bytes)
    : work_(std::make_unique<twork>(archive, bytes)) {}

tprefetcher::~tprefetcher() = default;

std::unique_ptr<tdiraccessfilebase> tprefetcher::openfile(const std::u16string& path) {
  return work_->openfile(path);
}

int64_t tprefetcher::handedover() const {
  return work_->handedover();
}

void tprefetcher::settle() {
  work_->settle();
}

} // namespace pckx
