#include "platform/filestream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exceptions.h"

tfiledescriptor& tfiledescriptor::operator=(tfiledescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

tfiledescriptor::~tfiledescriptor() {
  close();
}

int tfiledescriptor::close() {
  if (fd_ < 0) {
    return 0;
  }
  int result = ::close(release());
  return result == 0 || errno == EINTR ? 0 : errno;
}

std::unique_ptr<treadfilestream> treadfilestream::open(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  return std::unique_ptr<treadfilestream>(new treadfilestream(tfiledescriptor(fd)));
}

int32_t treadfilestream::readfile(int64_t position, char* buffer, int32_t count) const {
  int32_t total = 0;
  while (total < count) {
    ssize_t got =
        ::pread(fd_.get(), buffer + total, static_cast<size_t>(count - total), position + total);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw EInOutError(ioerrorfromerrno(errno));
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
    position = ::lseek(fd_.get(), offset, SEEK_END);
  } else {
    int64_t base = origin == seekfromcurrent ? position_ : 0;
    position = ::lseek(fd_.get(), static_cast<off_t>(base + offset), SEEK_SET);
  }
  if (position < 0) {
    throw EInOutError(ioerrorfromerrno(errno));
  }
  position_ = position;
  return position > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int32_t>(position);
}

toutputfile::toutputfile(const std::string& name) : toutputfile(name, {}) {}

toutputfile::toutputfile(const std::string& name, std::span<char> buffer) : buffer_(buffer) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw EInOutError(ioerrorfromerrno(errno, true));
  }
  fd_ = tfiledescriptor(fd);
}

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

int64_t toutputfile::copyfrom(int source, int64_t position, int64_t count) {
  flush();
  int64_t copied = 0;
  while (position >= 0 && copied < count) {
    loff_t from = position + copied;
    auto chunk = static_cast<size_t>(std::min<int64_t>(count - copied, 1 << 30));
    ssize_t put = ::copy_file_range(source, &from, fd_.get(), nullptr, chunk, 0);
    if (put > 0) {
      copied += put;
    } else if (put == 0 || cannotcopy(errno)) {
      break;
    } else if (errno != EINTR) {
      throw EInOutError(ioerrorfromerrno(errno));
    }
  }
  return copied;
}

int64_t treadfilestream::copyto(int64_t position, toutputfile& out, int64_t count) {
  return out.copyfrom(fd_.get(), position, count);
}

void toutputfile::flush() {
  size_t held = held_;
  held_ = 0; // what failed to go is not offered again
  writefile(buffer_.data(), held);
}

void toutputfile::writefile(const char* data, size_t count) {
  while (count > 0) {
    ssize_t put = ::write(fd_.get(), data, count);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0) {
      throw EInOutError(ioerrorfromerrno(errno));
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
  if (int err = fd_.close()) {
    throw EInOutError(ioerrorfromerrno(err));
  }
}

bool makedirectory(const std::string& name) {
  return ::mkdir(name.c_str(), 0777) == 0;
}
