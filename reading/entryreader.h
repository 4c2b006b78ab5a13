// The entry reader (internal): one entry's data read by its plan, and its two modes of conversion.
#pragma once

#include <cstdint>
#include <memory>

#include "pckx/pckx.h"
#include "reading/methods.h"
#include "reading/pump.h"
#include "reading/readahead.h"
#include "reading/source.h"

namespace pckx {

// The converted side of an open file: its pump and how far its converter's output has got.
class tconvertedread {
public:
  explicit tconvertedread(tconverterpump pump) : pump_(std::move(pump)) {}
  virtual ~tconvertedread() = default;
  tconvertedread(const tconvertedread&) = delete;
  tconvertedread& operator=(const tconvertedread&) = delete;

  // Delivers the count bytes at readpos (count > 0, within the entry; asked: the count the caller
  // asked for) into buffer; the number delivered, short only where the converter stopped.
  virtual int32_t read(int32_t readpos, void* buffer, int32_t asked, int32_t count) = 0;
  // The same read served by lending, when the bytes lie ready in a block made ahead; else false,
  // and the read is still to be made.
  virtual bool lend(int32_t readpos, int32_t asked, int32_t count, tlentbytes& lent) {
    (void)readpos;
    (void)asked;
    (void)count;
    (void)lent;
    return false;
  }
  // The same read made for bytes nobody looks at, when a run of read-ahead got past them without
  // fault; else false, and the read is still to be made.
  virtual bool pass(int32_t readpos, int32_t asked, int32_t count) {
    (void)readpos;
    (void)asked;
    (void)count;
    return false;
  }
  virtual bool wholefile() const = 0;
  // A run made ahead for the entry, taken by a mode that reads ahead.
  virtual void offer(std::unique_ptr<treadahead> run) { (void)run; }

  tconverterpump& pump() { return pump_; }

protected:
  tconverterpump pump_;
  int32_t outputpos_ = 0; // converted bytes made since the open or the last restart
};

// Whole-file mode: the converted data go into one buffer that holds the whole entry, and reads
// copy out of it. The buffer's first outputpos_ bytes hold converted data, never more than the
// entry's size.
class twholeread final : public tconvertedread {
public:
  twholeread(tconverterpump pump, int32_t entrysize);
  int32_t read(int32_t readpos, void* buffer, int32_t asked, int32_t count) override;
  bool wholefile() const override { return true; }

private:
  std::unique_ptr<unsigned char[]> whole_;
  int32_t entrysize_;
};

// Streamed mode: the converted data go straight into the caller's buffer; a backward seek
// restarts the conversion, a forward one converts and discards the bytes in between. After every
// completed read the converter's output stands at the read position.
class tstreamedread final : public tconvertedread {
public:
  // readaheadsize: the read-ahead's request size, 0 for none.
  tstreamedread(tconverterpump pump, tconversion conversion, int32_t entrysize,
                int32_t readaheadsize);
  int32_t read(int32_t readpos, void* buffer, int32_t asked, int32_t count) override;
  bool lend(int32_t readpos, int32_t asked, int32_t count, tlentbytes& lent) override;
  bool pass(int32_t readpos, int32_t asked, int32_t count) override;
  bool wholefile() const override { return false; }

  // A run made ahead for this entry, to serve the reads from its start if they come as a run.
  void offer(std::unique_ptr<treadahead> run) override { offered_ = std::move(run); }
  // The file's own steps from here on.
  void stopreadahead();
  int32_t readaheadsize() const { return readaheadsize_; }
  bool readingahead() const { return ahead_ != nullptr; }

private:
  std::unique_ptr<treadahead> startrun(int32_t asked, trunkind kind);
  treadahead* run(int32_t readpos, int32_t asked, trunkind kind);
  int32_t convert(int32_t readpos, void* buffer, int32_t count);
  bool skipto(int32_t readpos);

  tconversion conversion_; // what the read-ahead makes its own converter of
  int32_t entrysize_;
  int32_t readaheadsize_;
  std::unique_ptr<treadahead> ahead_;
  std::unique_ptr<treadahead> offered_;
};

// The reader behind both faces: one entry's data, read by its plan from its source. Its own calls
// raise tpckerror for damaged data and a short archive, and let the stream's EInOutError through;
// its tentryreader calls raise tpckerror alone. Its converter is quiet: the message of damaged
// data travels in the error.
class tentryreadcore final : public tentryreader {
public:
  tentryreadcore(const tentrysource& source, int32_t entrysize, tconversion conversion,
                 treadingplan plan);
  tentryreadcore(const tentryreadcore&) = delete;
  tentryreadcore& operator=(const tentryreadcore&) = delete;

  // Whether the converter started (always, for stored data).
  bool started() const { return started_; }
  // Up to asked bytes at the read position into buffer; short only at the entry's end or where
  // the converter stopped.
  int32_t readblock(void* buffer, int32_t asked);
  // readblock(asked) made by lending where a run of read-ahead holds the bytes ready; false when
  // it does not, and the read is still to be made.
  bool lendblock(int32_t asked, tlentbytes& lent);
  int32_t seekto(int32_t offset, uint16_t origin);
  // Stored data only: up to count bytes at position copied inside the system.
  int64_t copyat(int64_t position, toutputfile& out, int64_t count);
  // A run made ahead for the entry (prefetch.h), when its plan reads ahead.
  void offer(std::unique_ptr<treadahead> run);

  size_t read(void* buffer, size_t count) override;
  int64_t seek(int64_t position) override;
  int64_t tell() const override { return readpos_; }
  int64_t size() const override { return entrysize_; }
  const treadingplan& plan() const override { return plan_; }
  bool lend(size_t count, tlent& lent) override;
  size_t discard(size_t count) override;
  int64_t copyto(toutputfile& out, int64_t count) override;

  const tentrysource& source() const { return source_; }
  tconvertedread* conversion() { return converted_.get(); } // none for a stored entry

private:
  int32_t readable(int32_t asked) const;

  tentrysource source_;
  int32_t entrysize_;
  treadingplan plan_;
  bool started_ = true;
  int32_t readpos_ = 0;
  std::unique_ptr<tconvertedread> converted_;
};

} // namespace pckx
