#include "extraction/copy.h"

#include <climits>

namespace pckx {

namespace {

// One read of the loop: should it raise, what out holds goes to the file first.
int32_t readblock(tentryreader& reader, char* block, toutputfilebase* out) {
  try {
    return static_cast<int32_t>(reader.read(block, copyblocksize));
  } catch (...) {
    if (out) {
      out->flush();
    }
    throw;
  }
}

// One read of the loop made by lending, for an output file that keeps held bytes; false when
// the reader has nothing to lend for it.
bool lendblock(tentryreader& reader, toutputfilebase& out, int32_t& got) {
  tlent lent;
  if (!out.keepsheld() || !reader.lend(copyblocksize, lent)) {
    return false;
  }
  got = static_cast<int32_t>(lent.count);
  out.commitheld(copyblocksize, reinterpret_cast<const char*>(lent.data), lent.count,
                 std::move(lent.hold));
  return true;
}

} // namespace

int64_t copyentry(tentryreader& reader, toutputfilebase* out, tcopyprogress* progress) {
  int64_t total = out && reader.size() >= insystemminimum ? out->copyfrom(reader, INT32_MAX) : 0;
  if (total > 0) {
    reader.seek(total);
    if (progress) {
      progress->copied(total);
    }
  }
  int32_t got;
  do {
    if (!out) {
      // A simulation keeps no byte: the reader only has to get past them.
      got = static_cast<int32_t>(reader.discard(copyblocksize));
      if (got <= 0) {
        break;
      }
    } else if (!lendblock(reader, *out, got)) {
      got = readblock(reader, out->room(copyblocksize), out);
      if (got <= 0) {
        break;
      }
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
