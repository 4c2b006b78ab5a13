// What reading and writing files is on every system: the open-read registry, the read window
// and the write buffer. The system calls behind them are in posix/filestream.cpp and
// windows/filestream.cpp.
#include "platform/filestream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/exceptions.h"
#include "platform/filetree.h"
#include "platform/systemparts.h"

namespace pckx {

namespace {

// The files that open read streams read, as device and inode (volume and file index on
// Windows). Output files are checked against them: a path, hard link or symbolic link to an
// archive being read must not truncate it.
class topenreads {
public:
  // A file read by two streams is listed twice, once for each, so it stays held until both are
  // gone.
  void add(tfileidentity file) {
    std::lock_guard lock(mutex_);
    files_.push_back(file);
    count_.store(files_.size(), std::memory_order_release);
  }
  void remove(tfileidentity file) {
    std::lock_guard lock(mutex_);
    auto it = std::find(files_.begin(), files_.end(), file);
    if (it != files_.end()) {
      files_.erase(it);
    }
    count_.store(files_.size(), std::memory_order_release);
  }
  bool holds(tfileidentity file) const {
    // While no stream is open the check costs one atomic load and no lock.
    if (count_.load(std::memory_order_acquire) == 0) {
      return false;
    }
    std::lock_guard lock(mutex_);
    return std::find(files_.begin(), files_.end(), file) != files_.end();
  }

private:
  mutable std::mutex mutex_;
  std::vector<tfileidentity> files_;
  std::atomic<size_t> count_ = 0;
};

topenreads& openreads() {
  static topenreads reads;
  return reads;
}

} // namespace

bool isreadopen(uint64_t device, uint64_t inode) {
  return openreads().holds({device, inode});
}

treadfilestream::treadfilestream(tfilehandle file, uint64_t device, uint64_t inode)
    : file_(std::move(file)), device_(device), inode_(inode) {
  openreads().add({device_, inode_});
}

treadfilestream::~treadfilestream() {
  openreads().remove({device_, inode_});
}

// One call may give fewer bytes than asked for, so the loop goes on until count is reached or a
// call gives none. Bytes read before a failure still count in the result: only error tells a
// failure from the end of the file.
int32_t readfull(const tfilehandle& file, int64_t position, char* buffer, int32_t count,
                 tsyserror& error) {
  int32_t total = 0;
  while (total < count) {
    int32_t got = readonceat(file, position + total, buffer + total, count - total, error);
    if (got <= 0) {
      break;
    }
    total += got;
  }
  return total;
}

int32_t treadfilestream::readfile(int64_t position, char* buffer, int32_t count) const {
  tsyserror error;
  int32_t got = readfull(file_, position, buffer, count, error);
  if (error) {
    throw EInOutError("read", error);
  }
  return got;
}

int32_t treadfilestream::fromwindow(int64_t position, char* buffer, int32_t count) const {
  if (position < windowstart_ || position >= windowstart_ + windowlength_) {
    return 0;
  }
  // A window of 100 bytes from 0, asked for 20 at 90, gives 10; the callers fetch the rest.
  auto got =
      static_cast<int32_t>(std::min<int64_t>(count, windowstart_ + windowlength_ - position));
  std::memcpy(buffer, window_.get() + (position - windowstart_), static_cast<size_t>(got));
  return got;
}

void treadfilestream::fillwindow(int64_t position, int32_t count) {
  if (!window_) {
    window_ = std::make_unique_for_overwrite<char[]>(windowsize);
  }
  windowlength_ = 0; // nothing valid should the read raise
  windowstart_ = position;
  windowlength_ = readfile(position, window_.get(), count);
}

int32_t treadfilestream::Read(void* buffer, int32_t count) {
  if (count <= 0) {
    return 0;
  }
  auto* out = static_cast<char*>(buffer);
  int32_t got = fromwindow(position_, out, count);
  if (got < count) {
    int32_t rest = count - got;
    // A rest of a window or more goes straight to the caller's memory, which saves a copy and
    // leaves the window as it was.
    if (rest >= windowsize) {
      got += readfile(position_ + got, out + got, rest);
    } else {
      fillwindow(position_ + got, windowsize);
      got += fromwindow(position_ + got, out + got, rest);
    }
  }
  // Reached only when no read threw, so a failed Read leaves the position where it was.
  position_ += got;
  return got;
}

int32_t treadfilestream::readat(int64_t position, void* buffer, int32_t count) {
  if (count <= 0 || position < 0) {
    return 0;
  }
  auto* out = static_cast<char*>(buffer);
  int32_t got = fromwindow(position, out, count);
  if (got < count) {
    int64_t at = position + got;
    int32_t rest = count - got;
    // First bytes found in the window, or a start where the last call ended, continue a run.
    // Read-ahead then grows from 64 KiB by doubling and reaches 1 MiB at the fifth step; a jump
    // outside the window sets it to 0, so scattered reads fetch only what they ask for.
    if (got > 0 || position == runend_) {
      readahead_ = std::min(readahead_ == 0 ? firstreadahead : readahead_ * 2, windowsize);
    } else {
      readahead_ = 0;
    }
    if (readahead_ > rest) {
      fillwindow(at, readahead_);
      got += fromwindow(at, out + got, rest);
    } else {
      got += readfile(at, out + got, rest);
    }
  }
  runend_ = position + got;
  return got;
}

int64_t treadfilestream::copyto(int64_t position, toutputfile& out, int64_t count) {
  return out.copyfrom(file_, position, count);
}

toutputfile::toutputfile(const std::string& name) : toutputfile(name, {}) {}

toutputfile::toutputfile(tfilehandle file, std::span<char> buffer)
    : file_(std::move(file)), buffer_(buffer) {}

void toutputfile::write(const void* buffer, int32_t count) {
  if (count <= 0) {
    return;
  }
  const auto* in = static_cast<const char*>(buffer);
  auto size = static_cast<size_t>(count);
  // What is held goes first, which keeps the bytes in order. With a buffer of 100 holding 60, a
  // write of 50 hands over the 60 and holds the 50; a write of 100 goes directly to the file after
  // them.
  if (held_ + size > buffer_.size()) {
    flush();
  }
  if (size >= buffer_.size()) {
    writefile(in, size);
    return;
  }
  std::memcpy(buffer_.data() + held_, in, size);
  held_ += size;
}

// held_ moves only at commit: bytes placed here and not committed are overwritten by the next
// write or room.
char* toutputfile::room(size_t count) {
  if (held_ + count > buffer_.size()) {
    flush();
  }
  return buffer_.data() + held_;
}

void toutputfile::commit(size_t count) {
  held_ += count;
}

void toutputfile::flush() {
  size_t held = held_;
  held_ = 0; // what failed to go is not offered again
  writefile(buffer_.data(), held);
}

// Needed for the last bytes to arrive, since destruction closes the handle without flushing.
void toutputfile::close() {
  flush();
  if (tsyserror error = file_.close()) {
    throw EInOutError("close", error);
  }
}

} // namespace pckx
