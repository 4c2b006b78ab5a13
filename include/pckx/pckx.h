// The library's face for programs: a PCK archive as its entry table, entries by index, readers
// that read, seek and lend, and errors that carry their reason.
//
//   auto archive = pckx::tpckarchive::open("game.pck");          // raises tpckerror
//   for (const pckx::tentry& entry : archive->entries()) { ... } // the table as it is
//   auto reader = archive->openentry(entry.index);
//   while (size_t got = reader->read(buffer, sizeof buffer)) { ... }
//
// The table is given as the archive holds it: every entry in table order, repeated names,
// names that differ only in case, negative sizes and unsafe paths included; nothing is sorted,
// folded or added. What a program may write to disk is its own decision.
//
// Errors: every call of this face raises tpckerror alone (and std::out_of_range for an index
// outside the table, std::bad_alloc). Nothing of the face writes to the console: damaged data, a
// short archive or a failing read raise tpckerror with the reason (inflate's own message for
// damaged data, the system's for a failing read). Inside the library, the archive file's failures
// become tpckerror at one border (reading/errors.h), and the directory tree that pckextract
// uses turns tpckerror into its own fixed messages at one border of its own.
//
// Threads: one open archive may be shared by any number of threads. Its const calls (entries,
// find, openentry) may be made at once from several threads; each reader belongs to one thread at
// a time. Readers read the archive file under the archive's mutex and inflate outside it, so
// readers on several threads inflate in parallel. A reader keeps what it needs of the archive
// alive: it may outlive the tpckarchive object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pckx {

class tstream;
class toutputfile;

// Why an operation of the face failed.
enum class terrorkind : uint8_t {
  notpck,      // the file is no PCK archive
  badtable,    // the entry table cannot be read
  damaged,     // an entry's compressed data are damaged; the reason is inflate's message
  truncated,   // the archive holds fewer stored bytes than the table says
  unsupported, // the entry's method is not one the library reads
  io,          // reading the archive file failed
};

class tpckerror : public std::runtime_error {
public:
  tpckerror(terrorkind kind, const std::string& reason, int64_t got = -1, int64_t wanted = -1)
      : std::runtime_error(reason), kind_(kind), got_(got), wanted_(wanted) {}
  terrorkind kind() const { return kind_; }
  // The reason alone, as what() gives it: "invalid distance too far back", "name too long", ...
  std::string reason() const { return what(); }
  // For truncated: the stored bytes that one read of the archive got and wanted.
  int64_t got() const { return got_; }
  int64_t wanted() const { return wanted_; }

private:
  terrorkind kind_;
  int64_t got_;
  int64_t wanted_;
};

enum class tmethod : uint8_t { stored, deflate, unsupported };
// How a name was decoded: as UTF-8 (its bytes are strict UTF-8), as Windows-1252 (the default
// for other names), or in the legacy encoding the archive was opened with.
enum class tnameencoding : uint8_t { utf8, windows1252, chosen };

// "stored", "deflate", "unsupported".
const char* methodname(tmethod method);

// One entry of the table, as the archive holds it.
struct tentry {
  int32_t index = 0;   // place in the table, from 0
  std::string rawname; // the name's bytes as stored
  std::string name;    // decoded to UTF-8: the stored bytes when they are strict UTF-8
  tnameencoding encoding = tnameencoding::utf8;
  // Why the name is not valid text in the chosen legacy encoding ("" when it is, or none was
  // chosen); name then holds it read as Windows-1252.
  std::string nameerror;
  int32_t size = 0;       // bytes reading the entry yields (negative in a damaged table)
  int32_t storedsize = 0; // bytes its data occupy in the archive
  int32_t offset = 0;     // where its data begin in the archive
  int32_t methodcode = 0; // the table's method field (0 in the 12-byte layout)
  tmethod method = tmethod::stored;
};

// How an entry's data are read, decided in one place for every reader and for reading ahead.
struct treadingplan {
  enum tkind : uint8_t {
    stored,   // straight from the archive (and copied inside the system where it can)
    whole,    // inflated into one buffer that holds the entry, on the first read
    streamed, // inflated into the caller's buffers; a backward seek starts over
    none,     // cannot be read: an unsupported method
  };
  tkind kind = stored;
  // Bytes inflated ahead per block, for a streamed entry read from its start in reads of one
  // size (0: none). Reading ahead on another thread follows the same plan.
  int32_t readahead = 0;
};

// Bytes lent by a reader instead of copied: valid while hold is kept.
struct tlent {
  const unsigned char* data = nullptr;
  size_t count = 0;
  std::shared_ptr<const void> hold;
};

// One entry's data as a readable, seekable stream.
class tentryreader {
public:
  virtual ~tentryreader() = default;
  // Up to count bytes into buffer from the current position; fewer only at the entry's end (or
  // where the data end early: compare the total with size()); 0 at the end.
  virtual size_t read(void* buffer, size_t count) = 0;
  // Moves to position (clamped to 0 and the entry's size); the new position. Stored data seek
  // directly; inflated data go forward by inflating and backward by starting over.
  virtual int64_t seek(int64_t position) = 0;
  virtual int64_t tell() const = 0;
  virtual int64_t size() const = 0;
  virtual const treadingplan& plan() const = 0;
  // The next count bytes lent where they lie ready (inflated ahead), moving the position as read
  // would; false when they are not ready, and nothing moved.
  virtual bool lend(size_t count, tlent& lent) = 0;
  // Reads up to count bytes and keeps none of them, for a caller that only needs to know the data
  // can be read (a test): the count and the errors that read would give. Entries checked ahead by
  // a prefetcher told so pass without being inflated again.
  virtual size_t discard(size_t count);
  // Copies up to count bytes from the current position to the end of out inside the system
  // (stored data of an archive file); the number copied, 0 where it cannot. Moves the position.
  virtual int64_t copyto(toutputfile& out, int64_t count) = 0;
};

struct topenoptions {
  // Inflate entries of up to 100 MiB whole on their first read rather than streamed.
  bool whole = false;
  // The encoding of names that are not UTF-8, by the system converter's name ("CP932", "GBK",
  // "CP1251", ...); empty for Windows-1252. open raises tpckerror (badtable) for an encoding the
  // system does not know.
  std::string nameencoding;
};

class tpckarchive {
public:
  // Opens the archive at path, or reads one from stream; raises tpckerror (io, notpck,
  // badtable).
  static std::unique_ptr<tpckarchive> open(const std::string& path, topenoptions options = {});
  static std::unique_ptr<tpckarchive> open(std::unique_ptr<tstream> stream,
                                           topenoptions options = {});
  ~tpckarchive();
  tpckarchive(const tpckarchive&) = delete;
  tpckarchive& operator=(const tpckarchive&) = delete;

  const std::vector<tentry>& entries() const;
  // Bytes per entry's fixed part: 20, or 12 in the layout where every entry is stored.
  int32_t layoutbytes() const;
  // The name of the encoding an entry's name was decoded with: "utf-8", "windows-1252" or the
  // chosen one, in lower case.
  std::string encodingname(const tentry& entry) const;
  // The first entry whose decoded name is exactly name (case-sensitive), if any.
  std::optional<int32_t> find(std::string_view name) const;
  // The reading plan of the entry at index.
  treadingplan plan(int32_t index) const;
  // A reader of the entry at index; raises tpckerror (unsupported) for a method it cannot read,
  // std::out_of_range for an index outside the table.
  std::unique_ptr<tentryreader> openentry(int32_t index) const;

  class tstate;

private:
  friend class tprefetcher;
  friend class trandomaccess;
  explicit tpckarchive(std::shared_ptr<tstate> state);
  std::shared_ptr<tstate> state_;
};

} // namespace pckx
