// An archive or a directory tree as the files that extraction writes: each path with its kind,
// sizes and method, in extraction's order, and a reader of each file's bytes. pck diff and
// pck hash read both kinds of source through this one face.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pckx/pckx.h"

namespace pckx {
class tfilehandle;
class tmappedpiece;
} // namespace pckx

// One path of a source. Kept lean, as an archive may hold millions: the path lies in storage
// that the source owns (an archive's table), the rare note on it out of line, and its sizes
// where the source keeps them (tsource::facts).
struct titem {
  std::string_view path;      // as extraction writes it, "/" between components
  const char* note = nullptr; // the refusal or the trouble (troubled), owned by the source
  int32_t index = -1;         // the archive's entry; a tree's file: its place in the tree's sizes
  bool directory = false;     // implied by the paths below it (an archive) or found (a tree)
  bool troubled = false;      // note says why it cannot be read (a tree's unreadable directory)
  // Why extraction does not write it, or nullptr when it does.
  const char* refusal() const { return troubled ? nullptr : note; }
  // Why it cannot be read, or nullptr.
  const char* trouble() const { return troubled ? note : nullptr; }
};

// Extraction's order: byte order of the path, with a "/" after a directory's, so that a
// directory comes just before its first member. Compared as the strings would be, without
// making them.
bool extractionbefore(std::string_view x, bool xdirectory, std::string_view y, bool ydirectory);

// Why a file's bytes cannot be read: damaged data, a short entry, a failing read.
class tsourceerror : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A file's bytes, from the start. read raises tsourceerror, also when the data end before the
// size that the source gave.
class tbytes {
public:
  virtual ~tbytes() = default;
  // Up to count bytes; fewer only at the end; 0 at the end.
  virtual size_t read(void* buffer, size_t count) = 0;
  // The next count bytes (count: as the reads before asked) lent where they lie ready, inflated
  // ahead, moving on as read would; false when they are not, and nothing moved.
  virtual bool lend(size_t count, pckx::tlent& lent) {
    (void)count;
    (void)lent;
    return false;
  }
};

// An archive file mapped whole, shared by the threads that compare the stored bytes of its
// files: reading them where they lie in the system's cache spares copying them out. The pages are
// let go as the comparisons move on, so that little of the file stays resident.
class tstoredmap {
public:
  // The archive file as it was mapped; nullptr where it cannot be (then it is read).
  static std::unique_ptr<tstoredmap> map(const pckx::tfilehandle& file);
  ~tstoredmap();
  tstoredmap(const tstoredmap&) = delete;
  tstoredmap& operator=(const tstoredmap&) = delete;
  // The stored bytes [offset, offset + size) where they lie mapped; nullptr where the file was
  // shorter than that when mapped.
  const unsigned char* at(int64_t offset, int64_t size) const;
  // count more bytes of it have been compared, and may be let go.
  void compared(int64_t count) const;

private:
  explicit tstoredmap(std::unique_ptr<pckx::tmappedpiece> piece);

  std::unique_ptr<pckx::tmappedpiece> piece_;
  mutable std::atomic<int64_t> sincerelease_{0}; // bytes compared since the pages were let go
};

// Where an archive stores a file's bytes, mapped.
struct tstoredrange {
  const tstoredmap* map = nullptr;
  int64_t offset = 0, size = 0;
};

// What a source tells of a path beside its name.
struct tfacts {
  int64_t size = -1;       // bytes it holds; -1 for a directory
  int64_t stored = -1;     // bytes its data take in the archive; the size on disk
  const char* method = ""; // "stored", "deflate", "unsupported"; "file" on disk; "" directory
};

class tsource {
public:
  virtual ~tsource() = default;
  // Every path, in extraction's order (extractionbefore).
  const std::vector<titem>& items() const { return items_; }
  // The sizes and method of one of the items.
  virtual tfacts facts(const titem& item) const = 0;
  // States that the files will be opened in this order (others may be skipped): an archive
  // inflates the ones ahead on a second thread.
  virtual void readahead(const std::vector<const titem*>& files) = 0;
  // A reader of a file's bytes; raises tsourceerror.
  virtual std::unique_ptr<tbytes> open(const titem& file) = 0;
  // A reader of the bytes an archive stores for the file (deflated ones as they are), or nullptr
  // where there are none to read apart from the file's bytes.
  virtual std::unique_ptr<tbytes> openstored(const titem& file) = 0;
  // Where the archive's file holds the file's stored bytes, mapped; false where it is not mapped
  // (a tree, standard input, a file the system does not map): openstored reads them then.
  virtual bool storedat(const titem& file, tstoredrange& range) const {
    (void)file;
    (void)range;
    return false;
  }

protected:
  // A copy of text, followed by a '\0', that lives as long as the source: a tree's paths and
  // troubles. Kept in large blocks, one allocation for many paths.
  std::string_view keep(std::string_view text);

  std::vector<titem> items_;

private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr; // where the last block is free
  size_t left_ = 0;      // and how much of it
};

// The archive's entries where extraction places them. path: the archive file, read again for
// the stored bytes ("" when it is not at hand). The archive must outlive the source.
std::unique_ptr<tsource> archivesource(const pckx::tpckarchive& archive, const std::string& path);

// The files and directories below root (symbolic links followed, a loop cut), under the path
// rules of extraction. Raises tsourceerror when root cannot be listed.
std::unique_ptr<tsource> directorysource(const std::string& root);

// The first size bytes of the file at path; raises tsourceerror (also when it holds fewer).
std::unique_ptr<tbytes> openfilebytes(const std::string& path, int64_t size);
