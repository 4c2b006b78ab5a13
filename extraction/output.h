// Where extraction puts what it unpacks: directories and files made through an interface, so
// that the walk runs the same against the disk and, in tests, against memory.
//
// Nothing the output side makes is ever removed again: a directory stays, and a file stays with
// whatever reached it, also when its copy fails half way. Which bytes have reached a file when
// a read or a write fails is decided by the copy loop (extraction/copy.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "pckx/pckx.h"
#include "platform/stream.h"

namespace pckx {

// One output file, open for writing. Every failure raises EInOutError.
class toutputfilebase {
public:
  virtual ~toutputfilebase() = default;
  // Room for count bytes behind those committed so far; bytes placed there are written by
  // commit. What was committed before may go to the file first.
  virtual char* room(size_t count) = 0;
  virtual void commit(size_t count) = 0;
  // Whether commitheld takes bytes without copying them (it copies them otherwise).
  virtual bool keepsheld() const { return false; }
  // room(roomsize), then count bytes of data placed there and committed; data stay valid while
  // hold is kept, and a file that keeps them may copy them later.
  virtual void commitheld(size_t roomsize, const char* data, size_t count,
                          std::shared_ptr<const void> hold) {
    (void)hold;
    std::memcpy(room(roomsize), data, count);
    commit(count);
  }
  // Copies count bytes of source from its position behind what was committed, inside the system
  // where it can; the number copied, short where it cannot (the caller copies the rest itself).
  virtual int64_t copyfrom(tentryreader& source, int64_t count) {
    (void)source;
    (void)count;
    return 0;
  }
  // The size the file is to reach. An output file may then keep a file that ends shorter from
  // standing under its name (tsafeoutput does; this one keeps every byte that came).
  virtual void expect(int64_t size) { (void)size; }
  // Hands everything committed to the file.
  virtual void flush() = 0;
  // Flushes, then closes the file.
  virtual void close() = 0;
};

// The tree that extraction writes into; paths are local paths (extraction/pathrules.h).
class toutputside {
public:
  virtual ~toutputside() = default;
  // Makes the directory; a failure (it exists, something else is in the way) is ignored.
  virtual void makedirectory(const std::string& local) = 0;
  // Creates the file empty, replacing a file of that name; raises EInOutError when it cannot.
  virtual std::unique_ptr<toutputfilebase> createfile(const std::string& local) = 0;
  // Whether anything is there already: a file, a directory or a symbolic link.
  virtual bool exists(const std::string& local) = 0;

  // Files written ahead of their turn (extraction/aheadwriter.h). Whether this side makes them:
  // createahead and removeahead are called from several threads at once, beside the one that
  // calls everything else.
  virtual bool writesahead() const { return false; }
  // Creates the file where nothing at all stands at its name, its writes collected in buffer;
  // none where anything stands there or it cannot be made, with full set when that is for want
  // of room. Raises nothing.
  virtual std::unique_ptr<toutputfilebase> createahead(const std::string& local,
                                                       std::span<char> buffer, bool& full) {
    (void)local;
    (void)buffer;
    (void)full;
    return nullptr;
  }
  // Removes a file that createahead made.
  virtual void removeahead(const std::string& local) { (void)local; }
  // Makes the directory ahead of its turn, from the calling thread; whether it was made (it was
  // not there).
  virtual bool makeahead(const std::string& local) {
    (void)local;
    return false;
  }
  // Removes a directory that makeahead made, once the files written ahead into it are removed.
  virtual void removeaheaddirectory(const std::string& local) { (void)local; }
  // After files were removed: the room they took is free again before anything else is written.
  virtual void settleremovals() {}
  // The file that createahead made (and closed) or the directory that makeahead made is reached
  // in its turn: it stays, as made then. Until then a side may hold it as not yet the run's
  // (tsafeoutput does: an ending signal removes it).
  virtual void keepahead(const std::string& local) { (void)local; }
};

// Bytes an output file collects before they go to disk: writes of 1 MiB were measured to copy
// markedly slower into the system's file cache than writes of 64 to 128 KiB.
inline constexpr size_t outputbuffersize = 128 * 1024;

// The disk below a root directory. Files are written through one buffer of outputbuffersize,
// so at most one file is open at a time.
class tdiskoutput : public toutputside {
public:
  // root: the directory below which everything goes; empty for the current directory, whose
  // local paths are then used as they are.
  explicit tdiskoutput(std::string root = "");
  void makedirectory(const std::string& local) override;
  std::unique_ptr<toutputfilebase> createfile(const std::string& local) override;
  bool exists(const std::string& local) override;
  bool writesahead() const override { return true; }
  std::unique_ptr<toutputfilebase> createahead(const std::string& local, std::span<char> buffer,
                                               bool& full) override;
  void removeahead(const std::string& local) override;
  bool makeahead(const std::string& local) override;
  void removeaheaddirectory(const std::string& local) override;
  void settleremovals() override;

private:
  std::string path(const std::string& local) const;

  std::string root_;
  std::unique_ptr<char[]> buffer_;
};

} // namespace pckx
