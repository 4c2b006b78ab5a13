// The archive engine: a directory tree served from an in-memory table of entries read from one
// archive, with lookup, listing, the directory fix-up, name decoding and the file reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diraccess/Unitdiraccess.h"
#include "inflate/streamconversion.h"
#include "pckx/pckx.h"
#include "platform/console.h"
#include "reading/methods.h"
#include "reading/prefetch.h"

namespace pckx {

// A marker beside conversionunsupported: an entry that may not be opened.
extern const tstreamconversionclass conversionaccessdenied;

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

// The entry table: the entries in table order; a slot may be empty after a failed load.
using tentrytable = std::vector<std::unique_ptr<tdbentry>>;

// The state of one listing in progress.
struct tdirliststate {
  std::u16string prefix; // the listed directory's path and "/"; "/" for the root
  int32_t prefixlength = 0;
  int32_t next = 0; // index of the next entry to examine
};

// One open directory level of the fix-up's insertion walk. Its path, with a trailing "/", is the
// first pathlength code units of the innermost level's path, which the walk keeps once.
struct tdirfixentry {
  double time = 0;
  size_t pathlength = 0;
  uint32_t attributes = 0;
};

class tarchiveindex;

class tdiraccessarchive : public tdiraccessbase {
public:
  tdiraccessarchive();

  bool init() override;
  int32_t findfirst(const std::u16string& path, tdiraccessentry& info) override;
  int32_t findnext(tdiraccessentry& info) override;
  void findclose(tdiraccessentry& info) override;
  int32_t stat(const std::u16string& path, tdiraccessentry& info) override;
  std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string& path) override;
  // A hook that openfile calls with the entry's index before it examines the entry.
  virtual void prepareentry(int32_t index);
  // The lookup and checks of openfile: the index of the file entry at path, or -1 with the reason
  // in lasterror (not found, a directory, unsupported, access denied).
  int32_t resolve(const std::u16string& path);
  // How openfile reads the entry: its reading plan, which whole-file mode (accessmode 2) changes.
  treadingplan planof(const tdbentry& entry) const;
  // A reader of the file entry at index, read as openfile's file reads it, under the archive's
  // lock; started tells whether its converter started (openfile's "init failed"). Its errors
  // are the face's (tpckerror), which fixederror turns into this face's.
  std::unique_ptr<tentryreader> openreader(int32_t index, bool& started);
  virtual std::unique_ptr<tdbentry> newentry();
  // Fills entries from the archive; a format driver overrides it.
  virtual void readdirectory();

  ~tdiraccessarchive() override;

  // Has the table read while it is empty, and indexed for lookups when it has no index.
  void ensureloaded();
  // Drops the lookup index: the table has been changed by other means than readdirectory since
  // it was loaded. The next ensureloaded indexes it again; until then lookups find nothing.
  void invalidateindex();
  // Index of the entry at path (exact pass, then folded pass), or -1.
  int32_t findentry(const std::u16string& path) const;
  void fillentryinfo(const tdbentry& entry, tdiraccessentry& info) const;
  // Gives every entry its wide name from its raw name.
  void decodenames();
  // Brings a freshly read table into listing order, adding missing directory entries.
  void fixdirectory();

  tstream* stream = nullptr;
  tentrytable entries;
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
  static bool isroot(const std::u16string& path);
  // First index of the entry whose folded name is folded, or -1.
  int32_t firstfolded(const std::string& folded) const;

  std::unique_ptr<tarchiveindex> index_; // none until ensureloaded indexes the table
};

// The error that a file of this face raises where a reader raised error: "data error" for damaged
// data, "did not read expected amount of bytes from source: GOT WANTED" for a short archive.
Exception fixederror(const tpckerror& error);
// Raises fixederror(error), with the message of damaged data on console first: the one border
// where the face's errors become this face's.
[[noreturn]] void raisefixed(const tpckerror& error, console::tsink& console);

// What a prefetcher reads the loaded archive from.
tprefetchsource prefetchsource(tdiraccessarchive& archive);

// The folded form of wide text: its 8-bit form with "A" to "Z" lowered.
std::string foldedform(std::u16string_view text);

// A file inside an archive, as openfile hands it out: a read-only, seekable stream over one
// entry's data. Stored data are read straight from the archive stream, converted data run
// through a fresh converter. The engine's file type, which holds the reader's state, derives from
// it (Unitdiraccessarchive_file.h).
class tdiraccessfilearchive : public tdiraccessfilebase {
protected:
  tdiraccessfilearchive() = default;
};

} // namespace pckx
