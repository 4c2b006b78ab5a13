#include "extraction/copy.h"

#include <climits>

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
  int32_t got;
  do {
    char* block = out ? out->room(copyblocksize) : scratch.data();
    got = readblock(file, block, out);
    if (got <= 0) {
      break;
    }
    if (out) {
      out->commit(static_cast<size_t>(got));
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
