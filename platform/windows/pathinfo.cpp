// Windows: what is at a path, through the W functions.
#include "platform/pathinfo.h"

#include "platform/native.h"
#include "platform/systemparts.h"

namespace pckx {

// Asks the system afresh on each call: the two yes-or-no questions read attributes only, while
// openfailure really opens the path for reading.
const char pathseparators[] = "/\\";

bool pathexists(const std::string& path) {
  return GetFileAttributesW(longpath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isdirectorypath(const std::string& path) {
  DWORD attributes = GetFileAttributesW(longpath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string openfailure(const std::string& path) {
  HANDLE file = CreateFileW(longpath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return lastsyserror().text();
  }
  CloseHandle(file);
  return "";
}

} // namespace pckx
