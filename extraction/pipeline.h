// The walk on two threads: the calling thread walks the archive (listing, opening, reading and
// inflating: everything that touches the archive engine) and hands what the walk does to the
// console and the disk, in order, to a second thread, which performs it. The calling thread runs
// ahead by at most a fixed amount of data, so inflating the next blocks and files overlaps with
// writing the ones before them.
//
// What the console and the disk see is exactly what the one-thread walk gives, at every stop:
// - every operation on the output side, on an output file and on the console (the walk writes
//   its console text, inflate's messages included, to the pipeline as a console sink) is queued
//   as the walk makes it, and performed in that order with the same arguments (each room and commit of
//   an output file replayed as it was made, so that its buffer goes to the file at the same
//   points);
// - when an operation fails (a full disk, a failing standard output, a file that cannot be
//   created), the second thread stops there: what is queued behind it is dropped, the walking
//   thread is stopped at its next queued operation, and the failure is the one that goes on;
// - an error the walk raises (damaged data, a short archive) is queued in its place, and goes on
//   once everything queued before it has been performed.
// Bytes that a run of read-ahead lends (Unitdiraccessarchive_readahead) are queued where they lie,
// not copied: the second thread copies them into the output file's buffer, and the hold on their
// block is let go once it has. They count against the bound as chunks would.
// Copies inside the system (stored data of large files), and the question whether a path exists,
// need the output as it stands: the walking thread waits until everything queued has been performed
// and does them itself, while the second thread waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extraction/output.h"
#include "platform/console.h"

namespace pckx {

// Data a queued write carries: file bytes are collected in chunks of this size.
inline constexpr size_t pipelinechunksize = 64 * 1024;
// File data queued ahead of the writing thread at most, counted in whole chunks.
inline constexpr size_t pipelinebound = 64 * 1024 * 1024;

// The output side and console of a walk whose operations a second thread performs.
class tpipeline final : public toutputside, public console::tsink {
public:
  // output: what the second thread writes to; bound: the most file data queued at once.
  explicit tpipeline(toutputside& output, size_t bound = pipelinebound);
  // Drops what is still queued and ends the second thread.
  ~tpipeline() override;
  tpipeline(const tpipeline&) = delete;
  tpipeline& operator=(const tpipeline&) = delete;

  void makedirectory(const std::string& local) override;
  std::unique_ptr<toutputfilebase> createfile(const std::string& local) override;
  bool exists(const std::string& local) override;

  void write(std::string_view text) override;
  void flush() override;

  // Ends the walk. walkerror, the error the walk ended with (or
  // none), takes its place behind what was queued; everything queued is performed, then the first
  // failure in the walk's order is raised.
  void finish(std::exception_ptr walkerror);

private:
  friend class tqueuedfile;
  struct tsegment {
    uint32_t room;              // what room was asked for
    uint32_t committed;         // what was committed behind it
    const char* held = nullptr; // where those bytes lie when they are held, not in the chunk
  };
  enum class topkind : uint8_t {
    consolewrite,
    consoleflush,
    makedirectory,
    createfile,
    write,
    fileexpect,
    fileflush,
    fileclose,
    filerelease,
    raise,
  };
  struct top {
    topkind kind;
    std::string text;
    std::unique_ptr<char[]> chunk; // the bytes of a write, committed one after the other
    size_t capacity = 0;           // the chunk's size
    std::vector<tsegment> segments;
    std::vector<std::shared_ptr<const void>> holds; // what keeps the held bytes valid
    bool placed = false; // it holds one place in the bound: a chunk's, or held bytes'
    int64_t size = 0;    // of fileexpect
    std::exception_ptr error;
  };

  // Walking thread.
  void queue(top op, bool mayblock = true);
  void publish(std::unique_lock<std::mutex>& lock);
  // A chunk of at least count bytes (its size in capacity); waits while the bound is reached.
  std::unique_ptr<char[]> takechunk(size_t count, size_t& capacity);
  // One chunk's place in the bound for held bytes; waits while the bound is reached.
  void takeplace();
  void waitforplace(std::unique_lock<std::mutex>& lock);
  void keepspare(std::unique_ptr<char[]> chunk, size_t capacity);
  void drain();
  toutputfilebase& currentfile() { return *current_; }
  [[noreturn]] void stopped();

  // Second thread.
  void run();
  void perform(top& op);
  void giveback(top& op);

  toutputside& output_;
  size_t maxchunks_;
  std::vector<top> pending_; // made by the walking thread, not yet handed over
  size_t pendingbytes_ = 0;
  std::unique_ptr<char[]> spare_; // a chunk taken and left unused, for the next file

  std::mutex mutex_;
  std::condition_variable work_;     // the second thread waits for operations
  std::condition_variable progress_; // the walking thread waits for room or for the end
  std::deque<top> queue_;
  std::vector<std::unique_ptr<char[]>> freechunks_;
  size_t chunksinuse_ = 0;
  bool busy_ = false;   // the second thread performs a batch
  bool ended_ = false;  // nothing more comes
  bool failed_ = false; // the second thread has stopped on failure_
  std::exception_ptr failure_;

  std::unique_ptr<toutputfilebase> current_; // the file being written, second thread's
  std::thread thread_;
};

} // namespace pckx
