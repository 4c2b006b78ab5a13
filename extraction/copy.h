// The copy loop: one file of the archive copied to an output file, or read to its end.
//
// What stays in the output file when the copy fails is decided here. The file was created empty
// before the first byte is read, and keeps every byte that reached it:
// - a read that raises (damaged data, a short archive, the archive gone): every block read
//   before it goes to the file first, as it would have without the output buffer, and then the
//   read's error goes on; should that last write fail, its error is the one that goes on;
// - a write that fails (a full disk): the bytes the system took stay, the rest of the buffer is
//   dropped, and the write's error goes on;
// - data that end before the size the listing gave: what came stays, and the caller reports
//   the file as truncated.
// Nothing is removed: the caller leaves the file as it is and reports the failure.
#pragma once

#include <cstdint>

#include "extraction/output.h"
#include "pckx/pckx.h"

namespace pckx {

// Bytes asked of a file object per read.
inline constexpr int32_t copyblocksize = 4096;
// Smallest file offered to the output file's copy inside the system: below this, reading costs no
// more, and a second thread writing the output need not wait for the files before it.
inline constexpr int32_t insystemminimum = 256 * 1024;

// Told how many bytes have been copied as the copy goes on.
class tcopyprogress {
public:
  virtual void copied(int64_t bytes) = 0;

protected:
  ~tcopyprogress() = default;
};

// Copies the entry that reader reads to out, then closes out; with no out, only reads it to its
// end, keeping nothing (discard). The number of bytes the reader delivered.
// Whatever the reader can copy inside the system (stored data of insystemminimum bytes or more)
// goes first; the read loop takes the rest, each block read straight into the output file's
// buffer, or, for an output file that keeps held bytes (the walk on two threads), lent where the
// reader holds it ready. Reads go on while they deliver copyblocksize bytes.
int64_t copyentry(tentryreader& reader, toutputfilebase* out, tcopyprogress* progress = nullptr);

} // namespace pckx
