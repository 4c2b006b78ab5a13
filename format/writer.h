// The PCK writer: an archive made from a list of entries, in the 20-byte layout (each entry
// stored or raw-deflated) or the 12-byte layout (stored only).
//
// The table sits in front of the data, so its size follows from the names; the data are
// streamed behind it and the table is written last, once the stored sizes are known. Each
// entry's data are read in pieces of at most piecesize bytes, so memory does not grow with
// file sizes. Pieces are read and compressed on several threads and written strictly in
// order: an entry that fits in one piece is deflated whole; a larger one is deflated piece by
// piece into one stream, each piece primed with the 32 KiB before it, so the output is the
// same whatever the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/pckformat.h"
#include "platform/stream.h"

namespace pckx {

enum class tpckmethod : uint8_t {
  stored,
  deflate, // deflated even where that makes it larger
  smaller, // deflated, and stored when deflating does not make it smaller
  carried, // the source holds the entry's stored bytes, written as they are (see tpckcarried)
};

// An entry whose stored bytes are copied as they are, from another archive: what its table
// entry says of them. In the 12-byte layout only method 0 (stored) can be carried.
struct tpckcarried {
  int32_t storedsize = 0;
  int32_t methodcode = pck::methodstored; // written to the table as it is
};

struct tpckwriteentry {
  std::string name; // "/" between components, without a leading "/"
  int64_t size = 0; // bytes the entry's data hold (for a carried entry: once read)
  tpckmethod method = tpckmethod::smaller;
  tpckcarried carried; // for tpckmethod::carried
  // Bytes the source holds: the stored bytes of a carried entry, else size.
  int64_t sourcesize() const { return method == tpckmethod::carried ? carried.storedsize : size; }
};

// Where the entries' data come from. open is called from the compressing threads, once for each
// piece of an entry, and each stream is read with readat by one thread only. A carried entry's
// source holds its stored bytes.
class tpckcontent {
public:
  virtual std::unique_ptr<tstream> open(size_t index) = 0;
  // Whether the stored bytes of the carried entry at index are copied by copy, inside the
  // system, instead of being read through this process.
  virtual bool copies(size_t /*index*/) { return false; }
  // Whether the stored bytes of the entry at after come right behind those of before in the same
  // source, so that one copy takes both. Both entries are ones that copies.
  virtual bool copyfollows(size_t /*before*/, size_t /*after*/) { return false; }
  // Copies count bytes, from start of the entry's stored bytes on (running on into the entries
  // that follow it there), to position of the archive being written; the number copied. Called
  // on the writing thread, for entries that copies.
  virtual int64_t copy(size_t /*index*/, int64_t /*start*/, int64_t /*count*/,
                       int64_t /*position*/) {
    return 0;
  }
  virtual ~tpckcontent() = default;
};

// Where the archive goes.
class tpckoutput {
public:
  virtual void writeat(int64_t position, const void* data, size_t count) = 0;
  virtual void truncate(int64_t size) = 0;
  virtual ~tpckoutput() = default;
};

// An archive made in memory.
class tpckmemoryoutput : public tpckoutput {
public:
  void writeat(int64_t position, const void* data, size_t count) override;
  void truncate(int64_t size) override { bytes.resize(static_cast<size_t>(size)); }
  std::string bytes;
};

struct tpckwriteoptions {
  bool shortlayout = false; // 12-byte entries, every entry stored
  int level = 6;            // deflate level, 1 to 9
  unsigned threads = 0;     // compressing threads; 0: one per core
  int32_t piecesize = pck::defaultpiecesize;
  // Called on the writing thread as the data go out, with the source bytes and the entries done
  // so far.
  std::function<void(int64_t bytes, size_t entries)> progress;
};

// What was written for an entry: the fields of its table entry.
struct tpckwritten {
  int32_t method = pck::methodstored;
  int32_t storedsize = 0;
  int32_t size = 0;
  int32_t offset = 0;
};

// Why an entry list cannot be written as an archive that reads back as written.
enum class tpckproblem : uint8_t {
  toomany,         // more entries than a table holds
  namelength,      // an empty name, or longer than a table entry holds
  firstnamelength, // the first entry's name too long for the archive to be recognised
  toolarge,        // 2 GiB or more
  firstoffset,     // the table so large that the first entry's data lie beyond what recognition
                   // accepts
  beyondlimit,     // data that would lie beyond the 2 GiB that offsets reach
  changed,         // the source held another number of bytes than its entry's size
  carriedmethod,   // a carried entry that is not stored, for the 12-byte layout
};
inline constexpr std::array<const char*, 8> pckproblemtexts = {
    "more than 2,000,000 entries",
    "name empty or longer than 1,000 bytes",
    "first name of 1,000 bytes or more, which stops the archive from being recognised",
    "2 GiB or larger",
    "entry table too large for the first entry's data to be found where recognition looks",
    "data beyond the 2 GiB that the format's offsets reach",
    "changed while it was read",
    "compressed, which the 12-byte layout cannot hold",
};
static_assert(pckproblemtexts.size() == static_cast<size_t>(tpckproblem::carriedmethod) + 1,
              "one text per problem");

struct tpckfinding {
  size_t index = 0; // the entry
  tpckproblem problem = tpckproblem::toomany;
};

// A write that cannot go on.
class epckwrite : public std::runtime_error {
public:
  explicit epckwrite(tpckfinding found);
  tpckfinding finding;
};

// The problems of an entry list that show before anything is written, entry by entry.
std::vector<tpckfinding> checkpckentries(const std::vector<tpckwriteentry>& entries,
                                         const tpckwriteoptions& options);

// Writes the archive of entries, their data taken from content, from position 0 of out. Raises
// epckwrite for a problem of the entry list (also one that only shows while writing: data beyond
// 2 GiB, a changed source), and passes on what content's streams raise.
std::vector<tpckwritten> writepck(const std::vector<tpckwriteentry>& entries, tpckcontent& content,
                                  tpckoutput& out, const tpckwriteoptions& options);

} // namespace pckx
