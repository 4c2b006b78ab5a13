// Windows: the directory search of pckextract's command line. "\" and "/" both separate, a drive
// prefix ("C:") belongs to the directory, and names match without regard to case.
#include "platform/dirsearch.h"

#include <algorithm>

#include "platform/namecase.h"
#include "platform/native.h"

namespace pckx {

std::string foldedname(std::string_view text) {
  std::wstring wide = towide(text);
  if (!wide.empty()) {
    CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  }
  return fromwide(wide);
}

std::string searchdirectory(const std::string& pattern) {
  size_t cut = pattern.find_last_of("/\\:");
  return cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
}

std::vector<std::string> findfiles(const std::string& pattern) {
  std::string directory = searchdirectory(pattern);
  std::string namepattern = foldedname(pattern.substr(directory.size()));
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  // Every name of the directory, matched here: the system's own matching also takes 8.3 names.
  HANDLE search = FindFirstFileExW(towide(directory + "*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      continue;
    }
    std::string name = fromwide(found.cFileName);
    if (wildcardmatch(namepattern, foldedname(name))) {
      names.push_back(std::move(name));
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace pckx
