// Windows: the archive is opened with read sharing only (and deletion), so that nothing writes it
// while it is read, and an output file that is the archive fails with the sharing violation (32).
#include "platform/filestream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/exceptions.h"
#include "platform/native.h"

namespace pckx {

namespace {

// The files that open read streams read, as volume and file index: also a path that the sharing
// does not cover (another volume's view of the file) must not truncate it.
class topenreads {
public:
  void add(tfileidentity file) {
    std::lock_guard lock(mutex_);
    files_.push_back(file);
  }
  void remove(tfileidentity file) {
    std::lock_guard lock(mutex_);
    auto it = std::find(files_.begin(), files_.end(), file);
    if (it != files_.end()) {
      files_.erase(it);
    }
  }
  bool holds(tfileidentity file) const {
    std::lock_guard lock(mutex_);
    return std::find(files_.begin(), files_.end(), file) != files_.end();
  }

private:
  mutable std::mutex mutex_;
  std::vector<tfileidentity> files_;
};

topenreads& openreads() {
  static topenreads reads;
  return reads;
}

// Reads count bytes at position, fewer where the file ends; the number read.
DWORD readsome(HANDLE file, int64_t position, char* buffer, DWORD count) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
  DWORD got = 0;
  if (!ReadFile(file, buffer, count, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) {
      return 0;
    }
    throw EInOutError("read", lastsyserror());
  }
  return got;
}

} // namespace

bool isreadopen(uint64_t device, uint64_t inode) {
  return openreads().holds({device, inode});
}

std::unique_ptr<treadfilestream> treadfilestream::open(const std::string& name) {
  const std::wstring path = longpath(name);
  // Read sharing, and deletion: nothing writes the archive while it is read, but pck update and
  // delete may put the new archive in its place, as a rename over an open file does on Linux.
  HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION &&
      istemporaryfile(path)) {
    // An archive that this run is making, read back before it takes its name.
    opened = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  tfilehandle file = tnativehandle::adopt(opened);
  tfilestatus status;
  if (!file || statusofhandle(tnativehandle::handle(file), status)) {
    return nullptr;
  }
  return std::unique_ptr<treadfilestream>(
      new treadfilestream(std::move(file), status.identity.device, status.identity.inode));
}

treadfilestream::treadfilestream(tfilehandle file, uint64_t device, uint64_t inode)
    : file_(std::move(file)), device_(device), inode_(inode) {
  openreads().add({device_, inode_});
}

treadfilestream::~treadfilestream() {
  openreads().remove({device_, inode_});
}

int32_t treadfilestream::readfile(int64_t position, char* buffer, int32_t count) const {
  int32_t total = 0;
  while (total < count) {
    DWORD got = readsome(tnativehandle::handle(file_), position + total, buffer + total,
                         static_cast<DWORD>(count - total));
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
  int64_t base = origin == seekfromcurrent ? position_ : 0;
  if (origin == seekfromend) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(tnativehandle::handle(file_), &size)) {
      throw EInOutError("seek", lastsyserror());
    }
    base = size.QuadPart;
  }
  if (base + offset < 0) {
    throw EInOutError("seek", tsyserror::fromcode(ERROR_NEGATIVE_SEEK));
  }
  position_ = base + offset;
  return position_ > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                         : static_cast<int32_t>(position_);
}

int64_t treadfilestream::copyto(int64_t position, toutputfile& out, int64_t count) {
  return out.copyfrom(file_, position, count);
}

toutputfile::toutputfile(const std::string& name) : toutputfile(name, {}) {}

namespace {

HANDLE createfile(const std::wstring& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens an output file that already exists (through a link, as on Linux) without truncating it
// first, so that the archive being read is found out before any of it is lost.
tfilehandle openexisting(const std::wstring& path) {
  tfilehandle file = tnativehandle::adopt(createfile(path, OPEN_EXISTING));
  if (!file) {
    throw EInOutError("open", lastsyserror(), true);
  }
  tfilestatus status;
  if (tsyserror error = statusofhandle(tnativehandle::handle(file), status)) {
    throw EInOutError("open", error, true);
  }
  if (openreads().holds(status.identity)) {
    throw EInOutError(ioerrorsharingviolation);
  }
  if (status.size > 0 && !SetEndOfFile(tnativehandle::handle(file))) {
    throw EInOutError("truncate", lastsyserror(), true);
  }
  return file;
}

} // namespace

toutputfile::toutputfile(const std::string& name, std::span<char> buffer) : buffer_(buffer) {
  const std::wstring path = longpath(name);
  HANDLE created = createfile(path, CREATE_NEW);
  if (created != INVALID_HANDLE_VALUE) {
    file_ = tnativehandle::adopt(created);
  } else if (GetLastError() == ERROR_FILE_EXISTS) {
    file_ = openexisting(path);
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

// Windows has no copy between two open files inside the system: the caller copies.
int64_t toutputfile::copyfrom(const tfilehandle&, int64_t, int64_t) {
  flush();
  return 0;
}

void toutputfile::flush() {
  size_t held = held_;
  held_ = 0; // what failed to go is not offered again
  writefile(buffer_.data(), held);
}

void toutputfile::writefile(const char* data, size_t count) {
  while (count > 0) {
    auto chunk = static_cast<DWORD>(std::min<size_t>(count, 1 << 30));
    DWORD put = 0;
    if (!WriteFile(tnativehandle::handle(file_), data, chunk, &put, nullptr)) {
      throw EInOutError("write", lastsyserror());
    }
    if (put == 0) {
      throw EInOutError(ioerrordiskfull);
    }
    data += put;
    count -= put;
  }
}

void toutputfile::close() {
  flush();
  if (tsyserror error = file_.close()) {
    throw EInOutError("close", error);
  }
}

bool makedirectory(const std::string& name) {
  return CreateDirectoryW(longpath(name).c_str(), nullptr) != 0;
}

tsyserror createnewfile(const std::string& name, tfilehandle& file) {
  // CREATE_NEW fails where anything stands at the name, a link (also a dangling one) included.
  HANDLE created = createfile(longpath(name), CREATE_NEW);
  if (created == INVALID_HANDLE_VALUE) {
    return lastsyserror();
  }
  file = tnativehandle::adopt(created);
  return {};
}

tsyserror removefile(const std::string& name) {
  // DeleteFileW removes a symbolic link itself, not what it leads to.
  return DeleteFileW(longpath(name).c_str()) ? tsyserror{} : lastsyserror();
}

tsyserror removedirectory(const std::string& name) {
  return RemoveDirectoryW(longpath(name).c_str()) ? tsyserror{} : lastsyserror();
}

void syncfilesystem(const std::string&) {
  // Nothing to commit: NTFS hands a removed file's clusters back when its last handle closes,
  // and flushing a whole volume would need an administrator's rights.
}

} // namespace pckx
