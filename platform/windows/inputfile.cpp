// Windows: a file read at any position (ReadFile at an offset), from several threads at once.
#include "platform/inputfile.h"

#include <algorithm>

#include "platform/filetree.h"
#include "platform/native.h"

namespace pckx {

std::unique_ptr<tinputfile> tinputfile::open(const std::string& name, tsyserror& error) {
  HANDLE file = CreateFileW(longpath(name).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = lastsyserror();
    return nullptr;
  }
  error = {};
  return std::unique_ptr<tinputfile>(new tinputfile(tnativehandle::adopt(file), name));
}

int32_t tinputfile::readat(int64_t position, void* buffer, int32_t count) {
  char* bytes = static_cast<char*>(buffer);
  int32_t total = 0;
  while (total < count) {
    OVERLAPPED at{};
    const auto offset = static_cast<uint64_t>(position + total);
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(tnativehandle::handle(file_), bytes + total, static_cast<DWORD>(count - total),
                  &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      throw esystemerror(name_, lastsyserror());
    }
    if (got == 0) {
      break;
    }
    total += static_cast<int32_t>(got);
  }
  return total;
}

int32_t tinputfile::Read(void* buffer, int32_t count) {
  int32_t got = readat(position_, buffer, count);
  position_ += got;
  return got;
}

int32_t tinputfile::Seek(int32_t offset, uint16_t origin) {
  int64_t base = origin == seekfromcurrent ? position_ : 0;
  if (origin == seekfromend) {
    LARGE_INTEGER size;
    base = GetFileSizeEx(tnativehandle::handle(file_), &size) ? size.QuadPart : 0;
  }
  position_ = std::max<int64_t>(0, base + offset);
  return static_cast<int32_t>(position_);
}

} // namespace pckx
