#include "format/writer.h"

#include <algorithm>
#include <cstring>

#include "format/writerpieces.h"

namespace pckx {

namespace {

// Bytes the writer gathers before they go to the output.
constexpr size_t outputbuffersize = 1 << 20;

void putint32(std::string& out, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8),
                         static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
  out.append(bytes, 4);
}

int64_t fixedsize(const tpckwriteoptions& options) {
  return options.shortlayout ? pck::shortfixedsize : pck::longfixedsize;
}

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
  void rewind(int64_t position) {
    flush();
    position_ = position;
  }

private:
  tpckoutput& out_;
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
  for (piece.start = 0; piece.start < entry.size; piece.start += piece.length) {
    piece.length =
        static_cast<int32_t>(std::min<int64_t>(options.piecesize, entry.size - piece.start));
    readpiece(piece, entry.size, 0, content, data);
    out.append(data.data(), data.size());
  }
}

void checkroom(int64_t position, size_t count, size_t index) {
  if (position + static_cast<int64_t>(count) > pck::dataend) {
    throw epckwrite({index, tpckproblem::beyondlimit});
  }
}

// The table fields of an entry whose stored bytes, stored bytes long, begin at start.
tpckwritten fieldsof(const tpckwriteentry& entry, int64_t start, int64_t stored, bool deflated) {
  tpckwritten fields;
  fields.method = deflated ? pck::methoddeflate : pck::methodstored;
  if (entry.method == tpckmethod::carried) {
    fields.method = entry.carried.methodcode;
  }
  fields.storedsize = static_cast<int32_t>(stored);
  fields.size = static_cast<int32_t>(entry.size);
  // An entry without stored bytes points at the start of the file, so that an empty first entry
  // never pushes its offset beyond what recognition accepts.
  fields.offset = stored > 0 ? static_cast<int32_t>(start) : 0;
  return fields;
}

// Writes the data of all entries behind the table. Entries whose stored bytes the content copies
// itself are gathered into runs that lie back to back in one source, each run copied at once;
// the others go through the piece pool.
class tdatawriter {
public:
  tdatawriter(const std::vector<tpckwriteentry>& entries, tpckcontent& content, tappender& out,
              const tpckwriteoptions& options)
      : entries_(entries), content_(content), out_(out), options_(options),
        written_(entries.size()) {}

  // What went into each table entry.
  std::vector<tpckwritten> write() {
    std::vector<bool> copied(entries_.size());
    std::vector<size_t> work;
    for (size_t i = 0; i < entries_.size(); ++i) {
      copied[i] =
          pieceentrymethod(entries_[i], options_) == tpckmethod::carried && content_.copies(i);
      if (!copied[i]) {
        work.push_back(i);
      }
    }
    tpckpiecepool pool(entries_, std::move(work), content_, options_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (copied[i]) {
        addtorun(i);
      } else {
        copyrun();
        writepieces(pool);
      }
    }
    copyrun();
    return std::move(written_);
  }

private:
  void addtorun(size_t index) {
    if (!run_.empty() && !content_.copyfollows(run_.back(), index)) {
      copyrun();
    }
    const int64_t stored = entries_[index].carried.storedsize;
    const int64_t start = out_.position() + runbytes_;
    checkroom(start, static_cast<size_t>(stored), index);
    written_[index] = fieldsof(entries_[index], start, stored, false);
    run_.push_back(index);
    runbytes_ += stored;
  }

  void copyrun() {
    if (run_.empty()) {
      return;
    }
    out_.flush();
    int64_t copied = content_.copy(run_.front(), 0, runbytes_, out_.position());
    if (copied != runbytes_) {
      // Named: the entry whose bytes the source no longer holds.
      for (size_t index : run_) {
        copied -= entries_[index].carried.storedsize;
        if (copied < 0) {
          throw epckwrite({index, tpckproblem::changed});
        }
      }
    }
    out_.skip(runbytes_);
    progress(runbytes_, run_.size());
    run_.clear();
    runbytes_ = 0;
  }

  // Writes the pieces of the pool's next entry.
  void writepieces(tpckpiecepool& pool) {
    tpckpiece piece;
    tpckpieceresult result;
    int64_t entrystart = out_.position();
    do {
      if (!pool.next(piece, result)) {
        throw std::logic_error("the piece pool ran out before the entries did");
      }
      if (result.error) {
        std::rethrow_exception(result.error);
      }
      checkroom(out_.position(), result.bytes.size(), piece.entry);
      out_.append(result.bytes.data(), result.bytes.size());
      progress(piece.length, piece.number + 1 == piece.count ? 1 : 0);
    } while (piece.number + 1 < piece.count);
    const tpckwriteentry& entry = entries_[piece.entry];
    int64_t stored = out_.position() - entrystart;
    bool deflated = result.deflated;
    if (piece.count > 1 && piece.method == tpckmethod::smaller && stored >= entry.size) {
      out_.rewind(entrystart);
      writestored(entry, piece.entry, content_, options_, out_);
      stored = entry.size;
      deflated = false;
    }
    written_[piece.entry] = fieldsof(entry, entrystart, stored, deflated);
  }

  void progress(int64_t bytes, size_t entries) {
    bytesdone_ += bytes;
    entriesdone_ += entries;
    if (options_.progress) {
      options_.progress(bytesdone_, entriesdone_);
    }
  }

  const std::vector<tpckwriteentry>& entries_;
  tpckcontent& content_;
  tappender& out_;
  const tpckwriteoptions& options_;
  std::vector<tpckwritten> written_;
  std::vector<size_t> run_; // entries copied at once, back to back
  int64_t runbytes_ = 0;
  int64_t bytesdone_ = 0;
  size_t entriesdone_ = 0;
};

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

void tpckmemoryoutput::writeat(int64_t position, const void* data, size_t count) {
  size_t at = static_cast<size_t>(position);
  if (bytes.size() < at + count) {
    bytes.resize(at + count);
  }
  std::memcpy(bytes.data() + at, data, count);
}

epckwrite::epckwrite(tpckfinding found)
    : std::runtime_error(pckproblemtexts[static_cast<size_t>(found.problem)]), finding(found) {}

std::vector<tpckfinding> checkpckentries(const std::vector<tpckwriteentry>& entries,
                                         const tpckwriteoptions& options) {
  std::vector<tpckfinding> found;
  if (entries.size() > static_cast<size_t>(pck::maxentries)) {
    found.push_back({static_cast<size_t>(pck::maxentries), tpckproblem::toomany});
  }
  const int64_t datastart = pck::tableoffset + tablesize(entries, options);
  int64_t storedend = datastart; // where the data end when every entry is stored
  for (size_t i = 0; i < entries.size(); ++i) {
    const tpckwriteentry& entry = entries[i];
    if (entry.name.empty() || entry.name.size() > static_cast<size_t>(pck::maxnamelength)) {
      found.push_back({i, tpckproblem::namelength});
    } else if (i == 0 && entry.name.size() >= static_cast<size_t>(pck::maxnamelength)) {
      found.push_back({i, tpckproblem::firstnamelength});
    }
    if (entry.size < 0 || entry.size > pck::dataend || entry.sourcesize() < 0) {
      found.push_back({i, tpckproblem::toolarge});
      continue;
    }
    const tpckmethod method = pieceentrymethod(entry, options);
    if (method == tpckmethod::carried && options.shortlayout &&
        entry.carried.methodcode != pck::methodstored) {
      found.push_back({i, tpckproblem::carriedmethod});
    }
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
  std::vector<tpckwritten> written = tdatawriter(entries, content, data, options).write();
  data.flush();
  out.truncate(data.position());
  writetable(entries, written, out, options);
  return written;
}

} // namespace pckx
