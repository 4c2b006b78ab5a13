// Rewriting an archive: the entries of the new archive, each taken from a file on disk, carried
// over from the old archive by copying its stored bytes as they are, or read from the old
// archive and compressed again (for a change of layout); then written as pck create writes, to
// a temporary file that is checked with the library's loader before it takes the archive's name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "creation/scan.h"
#include "format/writer.h"
#include "pckx/pckx.h"
#include "platform/atomicfile.h"

// Where an entry of the new archive comes from.
struct tcarrysource {
  enum tkind : uint8_t {
    disk,      // the file at path
    carried,   // the stored bytes of the old archive's entry index
    reencoded, // the data of the old archive's entry index, read through its reader
    spooled,   // the bytes of the file at path from offset on (conversions)
    stream,    // a stream that tcarrystreams gives (conversions)
  };
  tkind kind = disk;
  std::string path; // disk, spooled
  int32_t index = -1;
  int64_t offset = 0; // carried: where its stored bytes begin in the old archive; spooled;
                      // stream: the member of the source
};

// One entry of the new archive: how it is written, where its data come from, and how it is
// shown in messages.
struct tcarryentry {
  tpckwriteentry write;
  tcarrysource source;
  std::string shown;
};

// Gives the stream of an entry whose source is tcarrysource::stream.
class tcarrystreams {
public:
  virtual std::unique_ptr<tstream> open(const tcarryentry& entry) = 0;
  virtual ~tcarrystreams() = default;
};

// The sources of entries as the writer reads them. oldpath and old are the old archive (may be
// empty and null when no entry comes from one).
class tcarrycontent : public tpckcontent {
public:
  tcarrycontent(const std::vector<tcarryentry>& entries, std::string oldpath,
                const tpckarchive* old, tcarrystreams* streams = nullptr)
      : entries_(entries), oldpath_(std::move(oldpath)), old_(old), streams_(streams) {}
  std::unique_ptr<tstream> open(size_t index) override;
  // Carried and spooled bytes are copied inside the system into target, once it is set, and the
  // stored bytes of streams through a buffer.
  void copyinto(tatomicfile* target) { target_ = target; }
  // Closes the old archive once nothing more is read from it.
  void release() {
    std::lock_guard lock(mutex_);
    oldfile_.reset();
  }
  bool copies(size_t index) override;
  bool copyfollows(size_t before, size_t after) override;
  int64_t copy(size_t index, int64_t start, int64_t count, int64_t position) override;

private:
  // The old archive, opened once for every entry carried from it (reads at a position may be
  // made from several threads at once).
  std::shared_ptr<tinputfile> oldfile();
  int64_t copystream(const tcarryentry& entry, int64_t start, int64_t count, int64_t position);

  static constexpr int64_t copybuffersize = 1 << 20;
  std::vector<char> buffer_; // for copystream, on the writing thread

  std::mutex mutex_;
  std::shared_ptr<tinputfile> oldfile_;
  tatomicfile* target_ = nullptr;
  const std::vector<tcarryentry>& entries_;
  std::string oldpath_;
  const tpckarchive* old_;
  tcarrystreams* streams_;
};

// Why an entry of an old archive (its table as it is, the archive file archivesize bytes long)
// cannot be carried over, or "" when it can.
std::string carryrefusal(const tentry& entry, int64_t archivesize);

struct trewriteoptions {
  std::string archive; // written in place of what stands there
  tpckwriteoptions write;
  bool quiet = false;
  // Closes what still holds the old archive open, once the new one is written and checked
  // (twriting::release).
  std::function<void()> release;
};

// The refusals that create makes, for the entries of a new archive (names, case, sizes and the
// writer's findings), with repeated names and files where other entries need a directory.
std::vector<tcreaterefusal> checkcarried(const std::vector<tcarryentry>& entries,
                                         const tpckwriteoptions& options);

// Reports refusals as create does; exit code 2.
int refusewrite(std::vector<tcreaterefusal> refusals, const std::string& archive);

// Writes entries (sorted by name) to options.archive, atomically and checked; the exit code.
int rewritearchive(const std::vector<tcarryentry>& entries, tcarrycontent& content,
                   const trewriteoptions& options);

// Checks entries (sorted by name) with create's rules and, when nothing and none of refusals
// (found before) stands in the way, rewrites options.archive with them, carrying from old; the
// exit code.
int checkandrewrite(const std::vector<tcarryentry>& entries, std::vector<tcreaterefusal> refusals,
                    const trewriteoptions& options, const pckx::tpckarchive* old);
