// The progress of the long work that the programs share (extraction, its test, writing an
// archive for create, update, delete and convert): the counts done and in all, told a few times a
// second to a function of the caller's, which answers whether the work goes on.
//
// A stop is raised as estopped from the point where the function was told, and unwinds the work
// as any error does, so it leaves what an ending signal leaves: every file written whole stays,
// the one being written goes with its temporary name, and an archive being written or rewritten
// is never put in place, so the old one keeps its bytes. pck's progress line and the Python
// module's progress= and Ctrl-C are the functions told.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>

#include "extraction/copy.h"

namespace pckx {

struct tprogresscounts {
  int64_t entriesdone = 0;
  int64_t entriestotal = 0;
  // Of the entries' data as extraction writes them; where an archive is rewritten, of an entry
  // carried over as it is stored, its stored bytes.
  int64_t bytesdone = 0;
  int64_t bytestotal = 0;
};

enum class tprogressreply : uint8_t { goon, stop };

// Told the counts; may raise, which stops the work as a stop does and goes on to the caller.
using tprogressfunction = std::function<tprogressreply(const tprogresscounts& counts)>;

// The work was stopped by its progress function.
class estopped : public std::exception {
public:
  const char* what() const noexcept override { return "stopped"; }
};

// Counts the work as it goes and tells the function: at the start, then when an entry or a block
// is done once interval has passed since the last telling began, and at the end (finish), with
// the counts whole, whatever the time. Raises estopped when the answer is stop. With no function
// it only counts, which costs an addition.
class tprogresscounter final : public tcopyprogress {
public:
  tprogresscounter(tprogressfunction tell, tprogresscounts totals);
  tprogresscounter(const tprogresscounter&) = delete;
  tprogresscounter& operator=(const tprogresscounter&) = delete;

  void copied(int64_t bytes) override;
  void entrydone();
  // For work that counts itself (the writer): the counts as they stand now.
  void reached(int64_t bytes, int64_t entries);
  // The work is done: tells the counts, the totals filled in where the work held less.
  void finish();

  const tprogresscounts& counts() const { return counts_; }

  // The least time between two tellings: the progress line's refresh, and seldom enough that
  // taking the Python interpreter's lock for a callback costs nothing measurable.
  static constexpr std::chrono::milliseconds interval{200};

private:
  void tellnow();
  void tellwhendue() {
    if (tell_ && std::chrono::steady_clock::now() >= next_) {
      tellnow();
    }
  }

  tprogressfunction tell_;
  tprogresscounts counts_;
  std::chrono::steady_clock::time_point next_;
};

} // namespace pckx
