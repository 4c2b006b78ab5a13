/*
 * Lists the regular files of one directory whose names fit a wildcard pattern. findfiles splits
 * the pattern with searchdirectory, so wildcards work in the last component only, and tests each
 * name with wildcardmatch. The matcher is built on every system, the rest here only where the
 * system is not Windows.
 */
#include "platform/dirsearch.h"

#include "platform/namecase.h"

#ifndef _WIN32
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#endif

namespace pckx {

bool wildcardmatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starp = std::string_view::npos, starn = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starp = p++, starn = n;
    } else if (starp != std::string_view::npos) {
      // On a mismatch the last recorded star takes one more byte and matching resumes behind it:
      // "*ab" against "aab" fails at the second a, then starts again there and fits.
      p = starp + 1, n = ++starn;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

#ifndef _WIN32 // windows/dirsearch.cpp
std::string foldedname(std::string_view name) {
  return std::string(name);
}

std::string searchdirectory(const std::string& pattern) {
  size_t slash = pattern.rfind('/');
  return slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
}

std::vector<std::string> findfiles(const std::string& pattern) {
  std::string directory = searchdirectory(pattern);
  std::string namepattern = pattern.substr(directory.size());
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.empty() ? "." : directory.c_str()),
                                          ::closedir);
  if (!dir) {
    return names;
  }
  while (dirent* item = ::readdir(dir.get())) {
    std::string_view name = item->d_name;
    if (!wildcardmatch(namepattern, name)) {
      continue;
    }
    struct stat info;
    // Flag 0 follows links, so a link counts by its target; a dangling one fails the call and is
    // skipped.
    if (::fstatat(::dirfd(dir.get()), item->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}
#endif

} // namespace pckx
