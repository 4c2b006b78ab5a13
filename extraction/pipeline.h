// The walk on two threads: the calling thread walks the archive (listing, opening, reading and
// inflating: everything that touches the archive engine) and hands what the walk does to the
// console and the disk, in order, to a second thread, which performs it. The calling thread runs
// ahead by at most a fixed amount of data, so inflating the next blocks and files overlaps with
// writing the ones before them.
//
// What the console and the disk see is exactly what the one-thread walk gives, at every stop:
// - every operation on the output side, on an output file and on the console (the walk writes
//   its console text, inflate's messages included, to the pipeline as a console sink) is queued
//   as the walk makes it, and performed in that order with the same arguments (each room and commit
//   of an output file replayed as it was made, so that its buffer goes to the file at the same
//   points);
// - when an operation fails (a full disk, a failing standard output, a file that cannot be
//   created), the second thread stops there: what is queued behind it is dropped, the walking
//   thread is stopped at its next queued operation, and the failure is the one that goes on;
// - an error the walk raises (damaged data, a short archive) is queued in its place, and goes on
//   once everything queued before it has been performed.
// Bytes that a run of read-ahead lends (reading/readahead.h) are queued where they lie,
// not copied: the second thread copies them into the output file's buffer, and the hold on their
// block is let go once it has. They count against the bound as chunks would.
// Copies inside the system (stored data of large files), and the question whether a path exists,
// need the output as it stands: the walking thread waits until everything queued has been performed
// and does them itself, while the second thread waits.
//
// The two threads meet once per batch at most, never per file or per chunk: the walking thread
// collects operations in a batch (their texts, segments and holds in the batch's own storage) and
// hands it over when it is full; the file bytes of many files go one after the other into one
// chunk, given back by an operation queued behind the last write into it. The second thread
// takes every batch handed over at once, and hands back places in the bound, chunks and emptied
// batches an eighth of the bound at a time, waking the walking thread only when that is what it
// waits for. Batches and chunks go round between the threads, so nothing is allocated per
// operation once the walk is under way.
//
// Where the output side makes files ahead (extraction/aheadwriter.h), the second thread makes
// the directories of the batches it has taken at once, in order, and hands the files whose
// operations are all among them (no console text, no error, no copy inside the system between
// a file's creation and its release) to a helper, which writes them from the far end while the
// second thread writes them from the near one. It then goes through the ops in order: each such
// file's turn waits until it is written, a file that could not be written ahead is written in
// its turn as one thread writes it, and whatever stops the walk first removes again every file
// and directory made ahead of that point. A path whose making ahead would depend on the order
// (made twice, below a file, or a directory above a file that comes before it) ends the run of
// files handed over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "extraction/aheadwriter.h"
#include "extraction/output.h"
#include "platform/console.h"

namespace pckx {

// Data a queued write carries: file bytes are collected in chunks of this size.
inline constexpr size_t pipelinechunksize = 64 * 1024;
// File data queued ahead of the writing thread at most, counted in whole chunks.
inline constexpr size_t pipelinebound = 64 * 1024 * 1024;

// The output side and console of a walk whose operations a second thread performs.
class tpipeline final : public toutputside, public console::tsink, private taheadwriter::tjobs {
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
  // One room asked for and what was committed behind it; data is where those bytes lie, in a
  // chunk of the pipeline's or in a block that a run of read-ahead lent.
  struct tsegment {
    uint32_t room;
    uint32_t committed;
    const char* data;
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
    releasechunk,
  };
  // An operation; what it carries lies in its batch: text ops' text at [first, first + count) of
  // the batch's text, a write's segments at [first, first + count) and its holds at
  // [holdfirst, holdfirst + holdcount).
  struct top {
    topkind kind;
    uint32_t places = 0; // places in the bound it gives back once performed
    size_t first = 0;
    size_t count = 0;
    size_t holdfirst = 0;
    size_t holdcount = 0;
    std::unique_ptr<char[]> chunk; // releasechunk: the chunk, no longer written into
    size_t capacity = 0;           // its size
    std::exception_ptr error;      // raise
    int64_t size = 0;              // fileexpect: the size the file is to reach
  };
  // Operations handed over at once. Batches go back and forth between the threads and keep their
  // storage, so that queuing an operation allocates nothing once the walk is under way.
  struct tbatch {
    std::vector<top> ops;
    std::string text;
    std::vector<tsegment> segments;
    std::vector<std::shared_ptr<const void>> holds;
    size_t bytes = 0; // file bytes its writes carry
    void clear();
  };
  // What the second thread has done since it last handed back.
  struct tdone {
    size_t places = 0;
    size_t ops = 0;
    std::vector<std::unique_ptr<char[]>> chunks;
    std::vector<tbatch> batches;
  };

  // Walking thread.
  void queue(top op, bool mayblock = true);
  void queuetext(topkind kind, std::string_view text);
  void handover();
  void publish();
  // The chunk being filled, with room for count bytes behind what it holds.
  bool fits(size_t count) const { return chunk_ && chunkused_ + count <= chunkcapacity_; }
  char* chunkroom() { return chunk_.get() + chunkused_; }
  // Ends the chunk being filled and takes one with room for count bytes; waits while the bound
  // is reached.
  void newchunk(size_t count);
  std::unique_ptr<char[]> freechunk();
  // Takes count places in the bound, or the whole bound when count is more; waits while they are
  // not free. The number taken.
  size_t takeplaces(size_t count);
  void drain();
  // Waits, everything made handed over, until the second thread has done what is asked (or
  // failed); the lock is held.
  void waitforwriter(std::unique_lock<std::mutex>& lock);
  toutputfilebase& currentfile() { return *current_; }
  [[noreturn]] void stopped();

  // Second thread.
  void run();
  void performall(std::vector<tbatch>& batches, tdone& done);
  void perform(tbatch& batch, top& op, tdone& done);
  void writesegments(const tbatch& batch, const top& op, toutputfilebase& out);

  void finishbatch(tbatch& batch, tdone& done);

  // Second thread, files written ahead (pipelineahead.cpp). Where an op lies in the batches
  // taken at once.
  struct tplace {
    size_t batch = 0;
    size_t op = 0;
    bool operator==(const tplace&) const = default;
  };
  struct tunit { // a file's operations: createfile at first to filerelease at last
    tplace first;
    tplace last;
  };
  struct taheaddir { // a directory made ahead
    tplace where;
    std::string local;
  };
  top& opat(std::vector<tbatch>& batches, tplace at) { return batches[at.batch].ops[at.op]; }
  // The place after at, finishing the batches left behind.
  void step(std::vector<tbatch>& batches, tplace& at, tdone& done);
  // The place after at, in batches or at their end.
  static tplace next(const std::vector<tbatch>& batches, tplace at);
  // The files and directories from first on that can be made ahead (units_, aheaddirs_, the
  // directories made already); the place where they end.
  tplace gather(std::vector<tbatch>& batches, tplace first);
  tplace unitend(const std::vector<tbatch>& batches, tplace first) const;
  // Whether a file or directory at local may be made ahead beside those gathered (paths_).
  bool maymake(std::string_view local, bool isfile);
  // Performs the ops from first to end with units_ written ahead.
  void performahead(std::vector<tbatch>& batches, tplace first, tplace end, tdone& done);
  // Removes what was made ahead from job on, and the directories whose turn has not come.
  void unmake(size_t job);
  // What is left to do of an op of a unit written ahead once its turn has come.
  void settle(tbatch& batch, top& op, tdone& done);
  std::string_view aheadlocal(size_t job) const override;
  void writeahead(size_t job, toutputfilebase& out) override;
  void handback(tdone& done);
  bool walkercangoon() const;

  toutputside& output_;
  size_t maxplaces_;   // the bound, in places of pipelinechunksize
  size_t chunkplaces_; // places a chunk of the usual size takes
  size_t placestep_;   // places the second thread hands back at once
  size_t maxops_;      // operations handed over and not yet performed at most
  size_t batchops_;    // operations that make a batch

  // Walking thread's.
  tbatch pending_;                                     // made, not yet handed over
  std::vector<tsegment> filesegments_;                 // the open file's, not yet queued
  std::vector<std::shared_ptr<const void>> fileholds_; // the same file's holds
  std::unique_ptr<char[]> chunk_; // where file bytes are collected, file after file
  size_t chunkcapacity_ = 0;
  size_t chunkused_ = 0;
  size_t chunkheld_ = 0; // places it takes
  std::vector<std::unique_ptr<char[]>> freechunks_;
  size_t placestaken_ = 0;  // ever taken
  size_t opspublished_ = 0; // ever handed over

  std::mutex mutex_;
  std::condition_variable work_;     // the second thread waits for batches
  std::condition_variable progress_; // the walking thread waits for what it asked
  std::vector<tbatch> queue_;
  std::vector<tbatch> sparebatches_;
  std::vector<std::unique_ptr<char[]>> sparechunks_;
  std::atomic<size_t> placesreturned_ = 0; // ever given back; written under the lock
  size_t opsdone_ = 0;                     // ever performed
  // What the walking thread waits for, when walkerwaits_.
  size_t needplaces_ = 0; // placesreturned_ at least
  size_t needops_ = 0;    // opsdone_ at least
  bool needidle_ = false; // nothing queued or being performed
  bool walkerwaits_ = false;
  bool writerwaits_ = false;
  bool busy_ = false;   // the second thread performs batches
  bool ended_ = false;  // nothing more comes
  bool failed_ = false; // the second thread has stopped on failure_
  std::exception_ptr failure_;

  // Second thread's.
  std::unique_ptr<toutputfilebase> current_;            // the file being written
  std::string name_;                                    // the path of the op being performed
  std::vector<tunit> units_;                            // the files being written ahead
  std::vector<std::string_view> locals_;                // their paths, in their batches' text
  std::vector<taheaddir> aheaddirs_;                    // the directories made ahead
  size_t dirsdone_ = 0;                                 // of them, those whose turn has come
  std::unordered_map<std::string_view, uint8_t> paths_; // gathered, and what each is
  const std::vector<tbatch>* aheadbatches_ = nullptr;   // where the units' ops lie
  size_t pause_ = 0;                    // files written in their turn only, after one failed ahead
  std::unique_ptr<taheadwriter> ahead_; // none: the output side makes no files ahead
  std::thread thread_;
};

} // namespace pckx
