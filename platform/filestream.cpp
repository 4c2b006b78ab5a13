#include "platform/filestream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/exceptions.h"
#include "platform/native.h"

namespace pckx {

namespace {

// The files that open read streams read, as device and inode. Output files are checked against
// them: a path, hard link or symbolic link to an archive being read must not truncate it.
class topenreads {
public:
  void add(uint64_t device, uint64_t inode) {
    std::lock_guard lock(mutex_);
    files_.push_back({device, inode});
    count_.store(files_.size(), std::memory_order_release);
  }
  void remove(uint64_t device, uint64_t inode) {
    std::lock_guard lock(mutex_);
    auto it = std::find(files_.begin(), files_.end(), tidentity{device, inode});
    if (it != files_.end()) {
      files_.erase(it);
    }
    count_.store(files_.size(), std::memory_order_release);
  }
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
  bool holds(const struct stat& status) const {
    std::lock_guard lock(mutex_);
    tidentity file{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return std::find(files_.begin(), files_.end(), file) != files_.end();
  }

private:
  struct tidentity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const tidentity&) const = default;
  };
  mutable std::mutex mutex_;
  std::vector<tidentity> files_;
  std::atomic<size_t> count_ = 0;
};

topenreads& openreads() {
  static topenreads reads;
  return reads;
}

} // namespace

bool isreadopen(uint64_t device, uint64_t inode) {
  struct stat status {};
  status.st_dev = static_cast<dev_t>(device);
  status.st_ino = static_cast<ino_t>(inode);
  return !openreads().empty() && openreads().holds(status);
}

std::unique_ptr<treadfilestream> treadfilestream::open(const std::string& name) {
  tfilehandle file = tnativehandle::adopt(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(tnativehandle::fd(file), &status) != 0) {
    return nullptr;
  }
  return std::unique_ptr<treadfilestream>(new treadfilestream(
      std::move(file), static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)));
}

treadfilestream::treadfilestream(tfilehandle file, uint64_t device, uint64_t inode)
    : file_(std::move(file)), device_(device), inode_(inode) {
  openreads().add(device_, inode_);
}

treadfilestream::~treadfilestream() {
  openreads().remove(device_, inode_);
}

int32_t treadfilestream::readfile(int64_t position, char* buffer, int32_t count) const {
  int32_t total = 0;
  while (total < count) {
    ssize_t got = ::pread(tnativehandle::fd(file_), buffer + total,
                          static_cast<size_t>(count - total), position + total);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw EInOutError("read", lastsyserror());
    }
    if (got == 0) {
      break;
    }
    total += static_cast<int32_t>(got);
  }
  return total;
}

int32_t treadfilestream::fromwindow(int64_t position, char* buffer, int32_t count) const {
  if (position < windowstart_ || position >= windowstart_ + windowlength_) {
    return 0;
  }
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
    if (rest >= windowsize) {
      got += readfile(position_ + got, out + got, rest);
    } else {
      fillwindow(position_ + got, windowsize);
      got += fromwindow(position_ + got, out + got, rest);
    }
  }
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

int32_t treadfilestream::Seek(int32_t offset, uint16_t origin) {
  off_t position;
  if (origin == seekfromend) {
    position = ::lseek(tnativehandle::fd(file_), offset, SEEK_END);
  } else {
    int64_t base = origin == seekfromcurrent ? position_ : 0;
    position = ::lseek(tnativehandle::fd(file_), static_cast<off_t>(base + offset), SEEK_SET);
  }
  if (position < 0) {
    throw EInOutError("seek", lastsyserror());
  }
  position_ = position;
  return position > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int32_t>(position);
}

toutputfile::toutputfile(const std::string& name) : toutputfile(name, {}) {}

namespace {

// A FIFO or a socket is no place for a file's bytes: written into a pipe they are lost, or the
// run waits for a reader for ever.
bool ispipe(mode_t mode) {
  return S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Opens an output file that already exists without truncating it first, so that a file being
// read is found out before any of it is lost; truncates it when it is not. A FIFO or a socket
// (also at the end of links) is refused before it is opened for writing, and the open does not
// wait should one take the file's place in between.
tfilehandle openexisting(const std::string& name) {
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0 && ispipe(status.st_mode)) {
    throw EInOutError(ioerroraccessdenied);
  }
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0 && errno == ENXIO) {
    throw EInOutError(ioerroraccessdenied); // a FIFO without a reader, or a socket
  }
  tfilehandle file = tnativehandle::adopt(fd);
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    throw EInOutError("open", lastsyserror(), true);
  }
  if (ispipe(status.st_mode)) {
    throw EInOutError(ioerroraccessdenied);
  }
  if (openreads().holds(status)) {
    throw EInOutError(ioerrorsharingviolation);
  }
  if (!S_ISREG(status.st_mode)) {
    // A device is written as a file is, waiting where it waits.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else if (status.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    throw EInOutError("truncate", lastsyserror(), true);
  }
  return file;
}

} // namespace

toutputfile::toutputfile(const std::string& name, std::span<char> buffer) : buffer_(buffer) {
  // A new file is made with O_EXCL, which costs nothing extra and can be neither an archive being
  // read nor a pipe; only a name that exists already is looked at more closely.
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_EXCL, 0666);
  if (fd >= 0) {
    file_ = tnativehandle::adopt(fd);
  } else if (errno == EEXIST) {
    file_ = openexisting(name);
  } else {
    throw EInOutError("open", lastsyserror(), true);
  }
}

toutputfile::toutputfile(tfilehandle file, std::span<char> buffer)
    : file_(std::move(file)), buffer_(buffer) {}

void toutputfile::write(const void* buffer, int32_t count) {
  if (count <= 0) {
    return;
  }
  const auto* in = static_cast<const char*>(buffer);
  auto size = static_cast<size_t>(count);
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

char* toutputfile::room(size_t count) {
  if (held_ + count > buffer_.size()) {
    flush();
  }
  return buffer_.data() + held_;
}

void toutputfile::commit(size_t count) {
  held_ += count;
}

namespace {

// Failures of copy_file_range that only mean the system cannot copy between these two files.
bool cannotcopy(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
         err == ETXTBSY || err == EPERM;
}

} // namespace

int64_t toutputfile::copyfrom(const tfilehandle& source, int64_t position, int64_t count) {
  flush();
  int64_t copied = 0;
  while (position >= 0 && copied < count) {
    loff_t from = position + copied;
    auto chunk = static_cast<size_t>(std::min<int64_t>(count - copied, 1 << 30));
    ssize_t put = ::copy_file_range(tnativehandle::fd(source), &from, tnativehandle::fd(file_),
                                    nullptr, chunk, 0);
    if (put > 0) {
      copied += put;
    } else if (put == 0 || cannotcopy(errno)) {
      break;
    } else if (errno != EINTR) {
      throw EInOutError("copy_file_range", lastsyserror());
    }
  }
  return copied;
}

int64_t treadfilestream::copyto(int64_t position, toutputfile& out, int64_t count) {
  return out.copyfrom(file_, position, count);
}

void toutputfile::flush() {
  size_t held = held_;
  held_ = 0; // what failed to go is not offered again
  writefile(buffer_.data(), held);
}

void toutputfile::writefile(const char* data, size_t count) {
  while (count > 0) {
    ssize_t put = ::write(tnativehandle::fd(file_), data, count);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0) {
      throw EInOutError("write", lastsyserror());
    }
    if (put == 0) {
      throw EInOutError(ioerrordiskfull);
    }
    data += put;
    count -= static_cast<size_t>(put);
  }
}

void toutputfile::close() {
  flush();
  if (tsyserror error = file_.close()) {
    throw EInOutError("close", error);
  }
}

bool makedirectory(const std::string& name) {
  return ::mkdir(name.c_str(), 0777) == 0;
}

tsyserror createnewfile(const std::string& name, tfilehandle& file) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_EXCL, 0666);
  if (fd < 0) {
    return lastsyserror();
  }
  file = tnativehandle::adopt(fd);
  return {};
}

tsyserror removefile(const std::string& name) {
  return ::unlink(name.c_str()) == 0 ? tsyserror{} : lastsyserror();
}

tsyserror removedirectory(const std::string& name) {
  return ::rmdir(name.c_str()) == 0 ? tsyserror{} : lastsyserror();
}

void syncfilesystem(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

} // namespace pckx
