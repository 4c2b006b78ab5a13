// The archive engine: a directory tree served from an in-memory table of entries read from one
// archive, with lookup, listing, the directory fix-up, name decoding and the file reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diraccess/Unitdiraccess.h"
#include "diraccess/streamconversion.h"

// What an entry's data go through: none (stored), a converter class, or a marker.
using tconversion = const tstreamconversionclass*;
extern const tstreamconversionclass conversionunsupported;  // marker 1
extern const tstreamconversionclass conversionaccessdenied; // marker 2

// One entry of the table.
class tdbentry {
public:
  std::u16string name; // full archive path, beginning with "/"
  int32_t size = 0;    // bytes that reading the entry delivers
  double time = 0;
  bool isdir = false;
  uint32_t attributes = 0;
  int32_t offset = 0;     // position of the stored data in the archive stream
  int32_t storedsize = 0; // bytes the entry occupies in the archive stream
  tconversion conversion = nullptr;
  std::string rawname; // the path as the driver read it, with the leading "/"
};

// The state of one listing in progress.
struct tdirliststate {
  std::u16string prefix; // the listed directory's path and "/"; "/" for the root
  int32_t prefixlength = 0;
  int32_t next = 0; // index of the next entry to examine
};

// The first index of each key in the entry table: an open-addressing hash table of indexes, each
// slot with the key's hash; a hit is confirmed against the entry's name.
struct tnameindex {
  struct tslot {
    uint32_t hash = 0;
    int32_t index = -1; // -1: empty
  };
  std::vector<tslot> slots; // never full
};

// The lookup indexes of one state of the table: exact name and folded name to first index.
struct tlookupindex {
  tnameindex exact;
  tnameindex folded;
  std::vector<bool> firstofname; // by table index: no entry ahead of it has the same name
  // The table they were built for.
  const void* table = nullptr;
  size_t count = 0;
  bool built = false;
};

// One open directory level of the fix-up's insertion walk.
struct tdirfixentry {
  double time = 0;
  std::u16string path; // with a trailing "/"
  uint32_t attributes = 0;
};

class tdiraccessarchive : public tdiraccessbase {
public:
  tdiraccessarchive() = default;

  bool init() override;
  int32_t findfirst(const std::u16string& path, tdiraccessentry& info) override;
  int32_t findnext(tdiraccessentry& info) override;
  void findclose(tdiraccessentry& info) override;
  int32_t stat(const std::u16string& path, tdiraccessentry& info) override;
  std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string& path) override;
  // A hook that openfile calls with the entry's index before it examines the entry.
  virtual void prepareentry(int32_t index);
  virtual std::unique_ptr<tdbentry> newentry();
  // Fills entries from the archive; a format driver overrides it.
  virtual void readdirectory();

  ~tdiraccessarchive() override;

  // Has the table read while it is empty.
  void ensureloaded();
  // Index of the entry at path (exact pass, then folded pass), or -1.
  int32_t findentry(const std::u16string& path) const;
  void fillentryinfo(const tdbentry& entry, tdiraccessentry& info) const;
  // Gives every entry its wide name from its raw name.
  void decodenames();
  // Brings a freshly read table into listing order, adding missing directory entries.
  void fixdirectory();

  tstream* stream = nullptr;
  std::vector<std::unique_ptr<tdbentry>> entries; // a slot may be empty after a failed load
  bool ownsstream = false;

protected:
  // Steps of fixdirectory.
  void dropnegative();
  void checklevel(const std::u16string& path, int32_t first, int32_t last);
  void sortentries();
  void insertdirectories();

  bool missingdir = false; // a directory's entry is missing or not directly ahead of its contents
  bool splitdir = false;   // a directory's contents are not contiguous

private:
  // First index of the entry named path, or -1.
  int32_t firstexact(const std::u16string& path) const;
  // The same, when one of the entries just behind the last one that findentry found gives it;
  // else -1.
  int32_t exactnearlast(const std::u16string& path) const;
  // First index of the entry whose folded name is folded, or -1.
  int32_t firstfolded(const std::string& folded) const;

  // Indexes the table as it stands; ensureloaded does so after each reading. Lookups see the
  // table as it was indexed: the table does not change once read.
  void buildindex() const;
  // The indexes of the table, built again first when the table is not the one they were built
  // for: one filled, grown or shrunk by other means than readdirectory, as tests do.
  const tlookupindex& currentindex() const;

  // How many entries behind the last one found exactnearlast looks at.
  static constexpr int32_t nearbyentries = 8;

  mutable tlookupindex index_;
  mutable std::atomic<int32_t> lastfound_{-1}; // a hint only: every use checks it
};

// The folded form of wide text: its 8-bit form with "A" to "Z" lowered.
std::string foldedform(std::u16string_view text);

struct treadahead;

// A file inside an archive: stored data read straight from the archive stream, converted data
// run through a fresh converter, whole or streamed. A streamed entry read from its start in
// equal reads is converted ahead in large requests (see treadahead); readaheadsize 0 turns that
// off.
class tdiraccessfilearchive : public tdiraccessfilebase {
public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // Stored data only: copied from the archive inside the system where it can.
  int64_t copyto(int64_t position, toutputfile& out, int64_t count) override;
  ~tdiraccessfilearchive() override;

  int32_t dataoffset = 0;
  tstream* archivestream = nullptr;
  int32_t storedsize = 0;
  int32_t inputpos = 0;
  int32_t readpos = 0;
  int32_t entrysize = 0;
  std::unique_ptr<tstreamconversion> converter;
  std::unique_ptr<unsigned char[]> inbuf;
  std::unique_ptr<unsigned char[]> wholebuf;
  bool wholefile = false;
  int32_t outputpos = 0;
  tconversion conversionclass = nullptr;
  int32_t readaheadsize = 0;
  std::unique_ptr<treadahead> ahead;
};

// Largest converted entry that whole-file mode buffers.
inline constexpr int32_t wholefilelimit = 104857600;
// Stored bytes fetched per block for a converted entry.
inline constexpr int32_t inputblocksize = 16384;
// Converted bytes made ahead per request, for streamed entries larger than this.
inline constexpr int32_t readaheadblocksize = 131072;
// Largest request when converted bytes are skipped.
inline constexpr int32_t skipblocksize = 32768;
