#include "extraction/copy.h"

#include <climits>

#include "diraccess/Unitdiraccessarchive_reader.h"

namespace pckx {

namespace {

// One read of the loop: should it raise, what out holds goes to the file first.
int32_t readblock(tdiraccessfilebase& file, char* block, toutputfilebase* out) {
  try {
    return file.Read(block, copyblocksize);
  } catch (...) {
    if (out) {
      out->flush();
    }
    throw;
  }
}

// Whether the file is worth offering to the output's copy inside the system; leaves the file at
// its start.
bool copyinsystem(tdiraccessfilebase& file) {
  int32_t size = file.Seek(0, seekfromend);
  file.Seek(0, seekfrombeginning);
  return size >= insystemminimum;
}

// The engine's file, when out takes bytes held where they lie: its reads that a run of read-ahead
// has ready are then lent rather than copied.
tarchivefile* lender(tdiraccessfilebase& file, toutputfilebase* out) {
  return out && out->keepsheld() ? dynamic_cast<tarchivefile*>(&file) : nullptr;
}

// One read of the loop made by lending; false when the file has nothing to lend for it.
bool lendblock(tarchivefile* file, toutputfilebase* out, int32_t& got) {
  tlentbytes lent;
  if (!file || !file->lend(copyblocksize, lent)) {
    return false;
  }
  got = lent.count;
  out->commitheld(copyblocksize, reinterpret_cast<const char*>(lent.data),
                  static_cast<size_t>(lent.count), std::move(lent.hold));
  return true;
}

} // namespace

int64_t copyentry(tdiraccessfilebase& file, toutputfilebase* out, std::span<char> scratch,
                  tcopyprogress* progress) {
  int64_t total = out && copyinsystem(file) ? out->copyfrom(file, INT32_MAX) : 0;
  if (total > 0) {
    file.Seek(static_cast<int32_t>(total), seekfrombeginning);
    if (progress) {
      progress->copied(total);
    }
  }
  tarchivefile* lending = lender(file, out);
  int32_t got;
  do {
    if (!lendblock(lending, out, got)) {
      char* block = out ? out->room(copyblocksize) : scratch.data();
      got = readblock(file, block, out);
      if (got <= 0) {
        break;
      }
      if (out) {
        out->commit(static_cast<size_t>(got));
      }
    }
    total += got;
    if (progress) {
      progress->copied(got);
    }
  } while (got == copyblocksize);
  if (out) {
    out->close();
  }
  return total;
}

} // namespace pckx
