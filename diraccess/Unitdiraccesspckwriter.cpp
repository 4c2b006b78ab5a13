/*
 * Builds a PCK archive from a list of entries. writepck refuses a list in which checkpckentries
 * finds a problem, then writes the data behind a gap sized for the table, and fills that gap last,
 * since offsets, stored sizes and methods are settled only while the data are written. writedata
 * passes the pool's pieces through one tappender, whose position gives each entry its offset and
 * stored size. An exception on the way leaves the header and table unwritten.
 */
#include "diraccess/Unitdiraccesspckwriter.h"

#include <algorithm>
#include <cstring>

#include "diraccess/Unitdiraccesspckwriter_pieces.h"

namespace pckx {

namespace {

// Bytes the writer gathers before they go to the output.
constexpr size_t outputbuffersize = 1 << 20;

// Lowest byte first whatever the machine's order: 0x01020304 is appended as 04 03 02 01. The cast
// to unsigned keeps the shifts well defined for negative values.
void putint32(std::string& out, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8),
                         static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
  out.append(bytes, 4);
}

int64_t fixedsize(const tpckwriteoptions& options) {
  return options.shortlayout ? pck::shortfixedsize : pck::longfixedsize;
}

// Must come to exactly the bytes writetable emits per entry, as the data start right behind them:
// a short entry with a 5-byte name takes 12 + 5 = 17.
int64_t tablesize(const std::vector<tpckwriteentry>& entries, const tpckwriteoptions& options) {
  int64_t size = 0;
  for (const tpckwriteentry& entry : entries) {
    size += fixedsize(options) + static_cast<int64_t>(entry.name.size());
  }
  return size;
}

// The output seen as a stream written from front to back, gathered in a buffer; the position
// can go back to drop what was written since.
class tappender {
public:
  tappender(tpckoutput& out, int64_t position) : out_(out), position_(position) {
    buffer_.reserve(outputbuffersize);
  }
  int64_t position() const { return position_ + static_cast<int64_t>(buffer_.size()); }
  void append(const char* data, size_t count) {
    if (buffer_.size() + count > outputbuffersize) {
      flush();
    }
    // The buffer is empty here, flushed above if it held anything, so a block this large can go
    // straight to position_ without overtaking earlier bytes.
    if (count >= outputbuffersize) {
      out_.writeat(position_, data, count);
      position_ += static_cast<int64_t>(count);
    } else {
      buffer_.insert(buffer_.end(), data, data + count);
    }
  }
  void flush() {
    if (!buffer_.empty()) {
      out_.writeat(position_, buffer_.data(), buffer_.size());
      position_ += static_cast<int64_t>(buffer_.size());
      buffer_.clear();
    }
  }
  // Moves past count bytes that were put in place by other means.
  void skip(int64_t count) {
    flush();
    position_ += count;
  }
  // Dropped bytes stay in the output until later ones overwrite them or writepck truncates it.
  void rewind(int64_t position) {
    flush();
    position_ = position;
  }

private:
  tpckoutput& out_;
  // Where the buffer's first byte will go; position() adds what is still gathered.
  int64_t position_;
  std::vector<char> buffer_;
};

// Writes an entry's data again as stored, read from its source on this thread: the pieces of a
// large entry deflated to no less than its size.
void writestored(const tpckwriteentry& entry, size_t index, tpckcontent& content,
                 const tpckwriteoptions& options, tappender& out) {
  tpckpiece piece;
  piece.entry = index;
  std::vector<char> data;
  // With a piecesize of 1000, an entry of 2500 bytes is read as 1000, 1000 and 500.
  for (piece.start = 0; piece.start < entry.size; piece.start += piece.length) {
    piece.length =
        static_cast<int32_t>(std::min<int64_t>(options.piecesize, entry.size - piece.start));
    readpiece(piece, entry.size, 0, content, data);
    out.append(data.data(), data.size());
  }
}

// Called before the bytes are written; data ending exactly at dataend still pass.
void checkroom(int64_t position, size_t count, size_t index) {
  if (position + static_cast<int64_t>(count) > pck::dataend) {
    throw epckwrite({index, tpckproblem::beyondlimit});
  }
}

// Writes the data of all entries behind the table; what went into each table entry.
std::vector<tpckwritten> writedata(const std::vector<tpckwriteentry>& entries, tpckcontent& content,
                                   tappender& out, const tpckwriteoptions& options) {
  std::vector<tpckwritten> written(entries.size());
  tpckpiecepool pool(entries, content, options);
  tpckpiece piece;
  tpckpieceresult result;
  int64_t done = 0;
  size_t entriesdone = 0;
  int64_t entrystart = 0;
  // The loop needs an entry's pieces one after another, from number 0 to count - 1: entrystart is
  // taken at the first and the table fields are filled in at the last.
  while (pool.next(piece, result)) {
    if (result.error) {
      std::rethrow_exception(result.error);
    }
    const tpckwriteentry& entry = entries[piece.entry];
    tpckwritten& fields = written[piece.entry];
    if (piece.number == 0) {
      entrystart = out.position();
    }
    if (result.copied) {
      checkroom(out.position(), static_cast<size_t>(piece.length), piece.entry);
      // Gathered bytes go out first, as copy puts the piece at position() itself, past the buffer.
      out.flush();
      if (content.copy(piece.entry, piece.start, piece.length, out.position()) != piece.length) {
        throw epckwrite({piece.entry, tpckproblem::changed});
      }
      out.skip(piece.length);
    } else {
      checkroom(out.position(), result.bytes.size(), piece.entry);
      out.append(result.bytes.data(), result.bytes.size());
    }
    // Counts source bytes, not stored ones, so writing an entry again below does not change the
    // progress.
    done += piece.length;
    if (piece.number + 1 == piece.count) {
      int64_t stored = out.position() - entrystart;
      bool deflated = result.deflated;
      // Three pieces of 1000 bytes that deflate to 3010 in all are dropped and the entry is
      // written again as 3000 stored bytes; equal sizes go the same way. No new checkroom is
      // needed, as the replacement is never longer than what already passed.
      if (piece.count > 1 && piece.method == tpckmethod::smaller && stored >= entry.size) {
        out.rewind(entrystart);
        writestored(entry, piece.entry, content, options, out);
        stored = entry.size;
        deflated = false;
      }
      fields.method = deflated ? pck::methoddeflate : pck::methodstored;
      // Carried data go in as they came, so their own method code is kept, whatever the pool
      // reported.
      if (entry.method == tpckmethod::carried) {
        fields.method = entry.carried.methodcode;
      }
      fields.storedsize = static_cast<int32_t>(stored);
      fields.size = static_cast<int32_t>(entry.size);
      // An entry without stored bytes points at the start of the file, so that an empty first
      // entry never pushes its offset beyond what recognition accepts.
      fields.offset = stored > 0 ? static_cast<int32_t>(entrystart) : 0;
      ++entriesdone;
    }
    if (options.progress) {
      options.progress(done, entriesdone);
    }
  }
  return written;
}

// Writes from position 0 into the gap before the data. A long entry has five numbers before its
// name, a short one only three, without stored size and method.
void writetable(const std::vector<tpckwriteentry>& entries, const std::vector<tpckwritten>& written,
                tpckoutput& out, const tpckwriteoptions& options) {
  std::string block(pck::magic, sizeof pck::magic);
  block.append(pck::headerblocksize, '\0');
  putint32(block, static_cast<int32_t>(entries.size()));
  int64_t position = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const tpckwritten& fields = written[i];
    if (!options.shortlayout) {
      putint32(block, fields.storedsize);
    }
    putint32(block, fields.size);
    putint32(block, fields.offset);
    putint32(block, static_cast<int32_t>(entries[i].name.size()));
    if (!options.shortlayout) {
      putint32(block, fields.method);
    }
    block += entries[i].name;
    if (block.size() >= outputbuffersize) {
      out.writeat(position, block.data(), block.size());
      position += static_cast<int64_t>(block.size());
      block.clear();
    }
  }
  out.writeat(position, block.data(), block.size());
}

} // namespace

// Grows the bytes only when a write ends past them: 20 bytes at position 100 of an empty output
// make it 120 long. The data come before the table, so the gap in front exists first.
void tpckmemoryoutput::writeat(int64_t position, const void* data, size_t count) {
  size_t at = static_cast<size_t>(position);
  if (bytes.size() < at + count) {
    bytes.resize(at + count);
  }
  std::memcpy(bytes.data() + at, data, count);
}

// The problem's value is the index into pckproblemtexts, so both must keep the same order.
epckwrite::epckwrite(tpckfinding found)
    : std::runtime_error(pckproblemtexts[static_cast<size_t>(found.problem)]), finding(found) {}

// Collects the findings instead of stopping at the first; one entry can have several.
std::vector<tpckfinding> checkpckentries(const std::vector<tpckwriteentry>& entries,
                                         const tpckwriteoptions& options) {
  std::vector<tpckfinding> found;
  if (entries.size() > static_cast<size_t>(pck::maxentries)) {
    // The index names the first entry beyond the limit.
    found.push_back({static_cast<size_t>(pck::maxentries), tpckproblem::toomany});
  }
  const int64_t datastart = pck::tableoffset + tablesize(entries, options);
  int64_t storedend = datastart; // where the data end when every entry is stored
  for (size_t i = 0; i < entries.size(); ++i) {
    const tpckwriteentry& entry = entries[i];
    if (entry.name.empty() || entry.name.size() > static_cast<size_t>(pck::maxnamelength)) {
      found.push_back({i, tpckproblem::namelength});
    } else if (i == 0 && entry.name.size() >= static_cast<size_t>(pck::maxnamelength)) {
      // The first entry's name must stay below maxnamelength, while later ones may reach it.
      found.push_back({i, tpckproblem::firstnamelength});
    }
    if (entry.size < 0 || entry.size > pck::dataend || entry.sourcesize() < 0) {
      found.push_back({i, tpckproblem::toolarge});
      // A size out of range must not enter storedend, or it would distort the checks of later
      // entries.
      continue;
    }
    const tpckmethod method = pieceentrymethod(entry, options);
    // The short layout has no method field, so it can carry only stored data.
    if (method == tpckmethod::carried && options.shortlayout &&
        entry.carried.methodcode != pck::methodstored) {
      found.push_back({i, tpckproblem::carriedmethod});
    }
    // Without source bytes the first entry gets offset 0, so the limit does not concern it.
    if (i == 0 && entry.sourcesize() > 0 && datastart >= pck::recognitionlimit) {
      found.push_back({i, tpckproblem::firstoffset});
    }
    storedend += entry.sourcesize();
    // Stored and carried entries take a size known now; deflated ones show only while written.
    if ((method == tpckmethod::stored || method == tpckmethod::carried) && entry.sourcesize() > 0 &&
        storedend > pck::dataend) {
      found.push_back({i, tpckproblem::beyondlimit});
    }
  }
  return found;
}

std::vector<tpckwritten> writepck(const std::vector<tpckwriteentry>& entries, tpckcontent& content,
                                  tpckoutput& out, const tpckwriteoptions& options) {
  if (std::vector<tpckfinding> found = checkpckentries(entries, options); !found.empty()) {
    throw epckwrite(found.front());
  }
  tappender data(out, pck::tableoffset + tablesize(entries, options));
  std::vector<tpckwritten> written = writedata(entries, content, data, options);
  data.flush();
  // Cuts off what a rewind left behind the last entry; the flush before it makes sure all data are
  // out.
  out.truncate(data.position());
  writetable(entries, written, out, options);
  return written;
}

} // namespace pckx
