// Files written ahead of their turn on more than one thread, for the walk on two threads
// (extraction/pipeline.h): creating a file is most of what writing many small files costs, and
// the system creates files in several directories on several cores at once (in one directory,
// one at a time).
//
// The pipeline's writing thread hands a run of files (jobs) to the helpers, then goes through
// them in the walk's order, waiting for each (and writing those not taken yet itself meanwhile).
// A job only ever makes its file where nothing stood at its name; a job that fails removes what
// it made, so that the name is free again and the writing thread can write the file in its turn
// as one thread would. The writing thread stops the run where one thread would have stopped: the
// files that were written ahead of that point are removed again, so that nothing one thread would
// not have made stays, and a full disk gets back the room they took before the file is retried
// (the caller settles the removals when the file failed for want of room or once made).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extraction/output.h"

namespace pckx {

// What an output file written ahead collects before it goes to the file. Files written ahead
// are small as a rule: the operations of a whole file are queued at once.
inline constexpr size_t aheadbuffersize = 64 * 1024;

class taheadwriter {
public:
  // The jobs of the run under way: each one file, written from what was queued for it.
  class tjobs {
  public:
    virtual std::string_view aheadlocal(size_t job) const = 0;
    // Performs the job's file operations on out, made for it; may raise.
    virtual void writeahead(size_t job, toutputfilebase& out) = 0;

  protected:
    ~tjobs() = default;
  };

  // output: where files are made (it writesahead); helpers: threads besides the caller's.
  taheadwriter(toutputside& output, tjobs& jobs, size_t helpers);
  ~taheadwriter();
  taheadwriter(const taheadwriter&) = delete;
  taheadwriter& operator=(const taheadwriter&) = delete;

  // Starts a run of count jobs. The run before must be over: every job awaited,
  // or the run stopped.
  void start(size_t count);
  enum class tresult : uint32_t {
    pending,
    written, // the file is whole under its name
    notmade, // nothing was made: something stands at the name, or the file could not be made
    full,    // nothing was made, for want of room
    removed, // the file was made, failed, and was removed again
  };
  // Waits for the job, doing jobs that no helper has taken yet meanwhile.
  tresult await(size_t job);
  // Ends the run: no job is taken any more, those under way are waited for, and the files of the
  // jobs from job first on that were written are removed again, the last first.
  void stop(size_t first);

private:
  // Takes the next job from the front (the caller) or from the back (the helpers), so that the
  // two work on files far apart, in other directories as a rule: the system makes files in one
  // directory one at a time.
  bool claim(size_t& job, bool front);
  void perform(size_t job, std::span<char> buffer);
  void help();

  toutputside& output_;
  tjobs& jobs_;
  std::unique_ptr<char[]> buffer_; // the caller's, for the jobs it does itself
  std::unique_ptr<std::atomic<tresult>[]> states_;
  size_t capacity_ = 0; // jobs that states_ has room for
  size_t count_ = 0;    // in the run under way
  // The jobs not taken yet, [front, back): the front in the high half, the back in the low.
  std::atomic<uint64_t> untaken_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_; // helpers wait for a run
  std::condition_variable left_; // the caller waits for the helpers to leave a run
  uint64_t run_ = 0;             // runs started
  size_t inside_ = 0;            // helpers taking jobs of a run
  bool quit_ = false;
  std::vector<std::thread> helpers_;
  // The caller waits here for a job a helper is doing. Not std::atomic::wait: where the system
  // has no futex (mingw-w64's libstdc++ 12), its waits can miss a notify and sleep for ever.
  std::mutex donemutex_;
  std::condition_variable done_;
};

} // namespace pckx
