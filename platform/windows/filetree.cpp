// Windows: the file tree through the W functions. A reparse point (symbolic link, junction) is
// what a symbolic link is on Linux; hidden and system files are files like any other.
#include "platform/filetree.h"

#include "platform/native.h"

namespace pckx {

// Opens or searches a path to answer for it, and returns failures as tsyserror values;
// esystemerror joins such a value to its path for throwing. Paths pass through longpath on the way
// in, and names through fromwide on the way out. No handle stays open after a call.
esystemerror::esystemerror(const std::string& path, const tsyserror& error)
    : std::runtime_error(path + ": " + error.text()), path_(path), error_(error) {}

tsyserror filestatus(const std::string& path, bool follow, tfilestatus& status) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. Without follow, a link
  // is opened itself, not its target.
  HANDLE file = CreateFileW(
      longpath(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return lastsyserror();
  }
  tsyserror error = statusofhandle(file, status);
  CloseHandle(file);
  return error;
}

tsyserror readable(const std::string& path) {
  // Asks for GENERIC_READ, not just attributes, so that missing read rights show as a failure.
  HANDLE file = CreateFileW(longpath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return lastsyserror();
  }
  CloseHandle(file);
  return {};
}

tsyserror listdirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::wstring pattern = longpath(path);
  if (!pattern.empty() && pattern.back() != L'\\') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return lastsyserror();
  }
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(fromwide(name));
    }
  } while (FindNextFileW(search, &found));
  // FindNextFileW returns zero at the end and on a failure alike; the code is taken before
  // FindClose can change it. After a failure names holds the entries found so far.
  tsyserror error = GetLastError() == ERROR_NO_MORE_FILES ? tsyserror() : lastsyserror();
  FindClose(search);
  return error;
}

// The final path of the file, without the "\\?\" prefix and with "/" between components.
tsyserror canonicalpath(const std::string& path, std::string& canonical) {
  tfilehandle file = tnativehandle::adopt(
      CreateFileW(longpath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    return lastsyserror();
  }
  std::wstring final = pathofdirectory(file);
  if (final.empty()) {
    return lastsyserror();
  }
  // Tested first, since the shorter prefix matches it too: "\\?\UNC\server\share" loses 8
  // characters, gains "\\", and ends as "//server/share".
  if (final.starts_with(L"\\\\?\\UNC\\")) {
    final = L"\\\\" + final.substr(8);
  } else if (final.starts_with(L"\\\\?\\")) {
    final = final.substr(4);
  }
  canonical = fromwide(final);
  for (char& c : canonical) {
    if (c == '\\') {
      c = '/';
    }
  }
  return {};
}

} // namespace pckx
