#include "platform/filestream.h"

#include <cerrno>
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

tfiledescriptor::~tfiledescriptor() { close(); }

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

int32_t treadfilestream::Read(void* buffer, int32_t count) {
  if (count <= 0) {
    return 0;
  }
  ssize_t got;
  do {
    got = ::read(fd_.get(), buffer, static_cast<size_t>(count));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    throw EInOutError(ioerrorfromerrno(errno));
  }
  return static_cast<int32_t>(got);
}

int32_t treadfilestream::readat(int64_t position, void* buffer, int32_t count) {
  if (count <= 0 || position < 0) {
    return 0;
  }
  auto* out = static_cast<char*>(buffer);
  int32_t total = 0;
  while (total < count) {
    ssize_t got = ::pread(fd_.get(), out + total, static_cast<size_t>(count - total), position + total);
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

int32_t treadfilestream::Seek(int32_t offset, uint16_t origin) {
  int whence = origin == seekfromcurrent ? SEEK_CUR : origin == seekfromend ? SEEK_END : SEEK_SET;
  off_t position = ::lseek(fd_.get(), offset, whence);
  if (position < 0) {
    throw EInOutError(ioerrorfromerrno(errno));
  }
  return position > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int32_t>(position);
}

toutputfile::toutputfile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw EInOutError(ioerrorfromerrno(errno, true));
  }
  fd_ = tfiledescriptor(fd);
}

void toutputfile::write(const void* buffer, int32_t count) {
  const auto* in = static_cast<const char*>(buffer);
  while (count > 0) {
    ssize_t put = ::write(fd_.get(), in, static_cast<size_t>(count));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0) {
      throw EInOutError(ioerrorfromerrno(errno));
    }
    if (put == 0) {
      throw EInOutError(ioerrordiskfull);
    }
    in += put;
    count -= static_cast<int32_t>(put);
  }
}

void toutputfile::close() {
  if (int err = fd_.close()) {
    throw EInOutError(ioerrorfromerrno(err));
  }
}

bool makedirectory(const std::string& name) { return ::mkdir(name.c_str(), 0777) == 0; }
