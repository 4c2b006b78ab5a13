// Windows: the archive is opened with read sharing only (and deletion), so that nothing writes it
// while it is read, and an output file that is the archive fails with the sharing violation (32).
#include "platform/filestream.h"

#include <algorithm>
#include <limits>

#include "platform/exceptions.h"
#include "platform/native.h"
#include "platform/systemparts.h"

namespace pckx {

int32_t readonceat(const tfilehandle& file, int64_t position, char* buffer, int32_t count,
                   tsyserror& error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
  DWORD got = 0;
  if (!ReadFile(tnativehandle::handle(file), buffer, static_cast<DWORD>(count), &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) {
      return 0;
    }
    error = lastsyserror();
    return -1;
  }
  return static_cast<int32_t>(got);
}

int64_t filesize(const tfilehandle& file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(tnativehandle::handle(file), &size) ? size.QuadPart : 0;
}

bool fileidentity(const tfilehandle& file, tfileidentity& identity) {
  tfilestatus status;
  if (statusofhandle(tnativehandle::handle(file), status)) {
    return false;
  }
  identity = status.identity;
  return true;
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
  // By volume and file index: also a path that the sharing does not cover (another volume's view
  // of the file) must not truncate it.
  if (isreadopen(status.identity.device, status.identity.inode)) {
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

// Windows has no copy between two open files inside the system: the caller copies.
int64_t toutputfile::copyfrom(const tfilehandle&, int64_t, int64_t) {
  flush();
  return 0;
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
