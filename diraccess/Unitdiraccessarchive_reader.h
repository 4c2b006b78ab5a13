// The archive file reader (internal): the engine's file object and its two modes of conversion.
#pragma once

#include <cstdint>
#include <memory>

#include "diraccess/Unitdiraccessarchive.h"
#include "diraccess/Unitdiraccessarchive_pump.h"
#include "diraccess/Unitdiraccessarchive_readahead.h"
#include "diraccess/Unitdiraccessarchive_source.h"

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
  virtual bool wholefile() const = 0;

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
  bool wholefile() const override { return false; }

  // A run made ahead for this entry, to serve the reads from its start if they come as a run.
  void offer(std::unique_ptr<treadahead> run) { offered_ = std::move(run); }
  // The file's own steps from here on.
  void stopreadahead();
  int32_t readaheadsize() const { return readaheadsize_; }
  bool readingahead() const { return ahead_ != nullptr; }

private:
  std::unique_ptr<treadahead> startrun(int32_t asked);
  treadahead* run(int32_t readpos, int32_t asked);
  int32_t convert(int32_t readpos, void* buffer, int32_t count);
  bool skipto(int32_t readpos);

  tconversion conversion_; // what the read-ahead makes its own converter of
  int32_t entrysize_;
  int32_t readaheadsize_;
  std::unique_ptr<treadahead> ahead_;
  std::unique_ptr<treadahead> offered_;
};

// The engine's file object: the entry's place in the archive, its size, the read position and,
// for a converted entry, the conversion.
class tarchivefile final : public tdiraccessfilearchive {
public:
  tarchivefile(tstream* archivestream, const tdbentry& entry);
  // Sets up the conversion of a converted entry once the file is registered (which gives it the
  // owner's accessmode); false when the converter failed to start.
  bool startconversion(tconversion conversion);

  int32_t Read(void* buffer, int32_t count) override;
  // Read(count bytes) made by lending the bytes where a run of read-ahead holds them ready; false
  // when they are not, and the read is still to be made with Read.
  bool lend(int32_t count, tlentbytes& lent);
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // Stored data only: copied from the archive inside the system where it can.
  int64_t copyto(int64_t position, toutputfile& out, int64_t count) override;

  const tentrysource& source() const { return source_; }
  int32_t entrysize() const { return entrysize_; }
  tconvertedread* conversion() { return converted_.get(); } // none for a stored entry

private:
  void requireowner() const;
  int32_t readable(int32_t asked) const;

  tentrysource source_;
  int32_t entrysize_; // the stream's size
  int32_t readpos_ = 0;
  std::unique_ptr<tconvertedread> converted_;
};

} // namespace pckx
