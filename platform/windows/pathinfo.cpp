// Windows: what is at a path, through the W functions.
#include "platform/pathinfo.h"

#include "platform/filestream.h"
#include "platform/native.h"

namespace pckx {

bool pathexists(const std::string& path) {
  return GetFileAttributesW(longpath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isdirectorypath(const std::string& path) {
  DWORD attributes = GetFileAttributesW(longpath(path).c_str());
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

bool makedirectories(const std::string& path) {
  for (size_t cut = path.find_first_of("/\\", 1); cut != std::string::npos;
       cut = path.find_first_of("/\\", cut + 1)) {
    makedirectory(path.substr(0, cut));
  }
  makedirectory(path);
  return isdirectorypath(path);
}

} // namespace pckx
