// POSIX: the system calls behind platform/filestream.cpp.
#include "platform/filestream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/native.h"
#include "platform/systemparts.h"

namespace pckx {

int32_t readonceat(const tfilehandle& file, int64_t position, char* buffer, int32_t count,
                   tsyserror& error) {
  for (;;) {
    ssize_t got = ::pread(tnativehandle::fd(file), buffer, static_cast<size_t>(count), position);
    if (got >= 0) {
      return static_cast<int32_t>(got);
    }
    if (errno != EINTR) {
      error = lastsyserror();
      return -1;
    }
  }
}

int64_t filesize(const tfilehandle& file) {
  struct stat info {};
  return ::fstat(tnativehandle::fd(file), &info) == 0 ? info.st_size : 0;
}

bool fileidentity(const tfilehandle& file, tfileidentity& identity) {
  struct stat info {};
  if (::fstat(tnativehandle::fd(file), &info) != 0) {
    return false;
  }
  identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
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
  if (isreadopen(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino))) {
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
