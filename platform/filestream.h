// Files of the host system: the archive read stream, output files and directories.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/filehandle.h"
#include "platform/stream.h"

namespace pckx {

// An existing file opened for reading only. Read errors raise EInOutError.
//
// While the stream is open, no toutputfile of the process opens the same file (whatever path or
// link leads there): the run never writes over the archive it reads.
//
// The stream keeps one window of the file in memory: Read goes on from its own position through
// the window, so that many small reads in a row (an entry table) cost one system call per
// window; readat serves what the window holds and fills it ahead of runs of reads that continue
// one another (the data of entries read one after the other), reading the file directly
// otherwise. The file is expected not to change while it is open.
class treadfilestream : public tstream {
public:
  // Opens name; nullptr when the file cannot be opened.
  static std::unique_ptr<treadfilestream> open(const std::string& name);
  ~treadfilestream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int32_t readat(int64_t position, void* buffer, int32_t count) override;
  int64_t copyto(int64_t position, toutputfile& out, int64_t count) override;

  static constexpr int32_t windowsize = 1 << 20;
  // First read-ahead of a run of continuing readat calls; it doubles up to windowsize.
  static constexpr int32_t firstreadahead = 64 * 1024;

private:
  treadfilestream(tfilehandle file, uint64_t device, uint64_t inode);
  // Copies what the window holds from position on, at most count bytes; the number copied.
  int32_t fromwindow(int64_t position, char* buffer, int32_t count) const;
  void fillwindow(int64_t position, int32_t count);
  // Reads count bytes at position unless the file ends first; the number read.
  int32_t readfile(int64_t position, char* buffer, int32_t count) const;

  tfilehandle file_;
  uint64_t device_;
  uint64_t inode_;
  int64_t position_ = 0; // where Read goes on
  std::unique_ptr<char[]> window_;
  int64_t windowstart_ = 0;
  int32_t windowlength_ = 0;
  int64_t runend_ = -1;   // where the last readat ended
  int32_t readahead_ = 0; // what the next continuing readat reads ahead
};

// A file created or truncated for reading and writing. Every failure raises EInOutError, from
// the write, flush or close that hands the bytes to the system. Opening a file that an open
// treadfilestream reads fails with ioerrorsharingviolation and leaves that file as it is; a name
// that leads to a FIFO or a socket fails with ioerroraccessdenied, without waiting for a reader
// and without writing into it.
class toutputfile {
public:
  // Writes go straight to the file.
  explicit toutputfile(const std::string& name);
  // Writes collect in buffer (owned by the caller, who keeps it while the file is open) and go
  // to the file when it is full, at flush and at close.
  toutputfile(const std::string& name, std::span<char> buffer);
  // Writes to a file opened already (by the caller, who has made all the checks above).
  toutputfile(tfilehandle file, std::span<char> buffer);
  void write(const void* buffer, int32_t count);
  // Room for count bytes behind what the buffer holds, which is handed to the file first when
  // there is less room left; bytes placed there are written with commit. Needs a buffer of at
  // least count bytes.
  char* room(size_t count);
  // Takes the first count bytes placed at room as written.
  void commit(size_t count);
  // Hands what the buffer holds to the file, then copies up to count bytes of the file source
  // from position on behind them inside the system; the number copied, short where source ends
  // or where the system cannot copy between the two files (the caller writes the rest itself).
  int64_t copyfrom(const tfilehandle& source, int64_t position, int64_t count);
  // Hands what the buffer holds to the file.
  void flush();
  void close();

private:
  void writefile(const char* data, size_t count);

  tfilehandle file_;
  std::span<char> buffer_;
  size_t held_ = 0;
};

// Whether an open treadfilestream reads the file of that device and inode.
bool isreadopen(uint64_t device, uint64_t inode);

// Creates a directory; false when that failed (also when it exists).
bool makedirectory(const std::string& name);

// Creates a file for writing where nothing stands at name, not even a link; the failure (kind
// exists where something stands there), or none.
tsyserror createnewfile(const std::string& name, tfilehandle& file);
// Removes the file at name (a link itself, not what it leads to); the failure, or none.
tsyserror removefile(const std::string& name);
// Removes the empty directory at name; the failure, or none.
tsyserror removedirectory(const std::string& name);
// Commits what the file system that holds path has been told (its removals included).
void syncfilesystem(const std::string& path);

} // namespace pckx
