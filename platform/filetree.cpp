/*
 * Answers questions about paths with POSIX calls, keeping no state between them. Each query
 * returns its failure as a tsyserror instead of throwing and hands its result back through a
 * reference parameter; esystemerror joins such a failure to its path for code that throws.
 */
#include "platform/filetree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/native.h"

namespace pckx {

tfilekind kindofmode(uint32_t mode) {
  if (S_ISREG(mode)) {
    return tfilekind::regular;
  }
  if (S_ISDIR(mode)) {
    return tfilekind::directory;
  }
  if (S_ISLNK(mode)) {
    return tfilekind::symlink;
  }
  if (S_ISFIFO(mode)) {
    return tfilekind::fifo;
  }
  // Character and block devices both end up as device, as does any type not tested above.
  return S_ISSOCK(mode) ? tfilekind::socket : tfilekind::device;
}

esystemerror::esystemerror(const std::string& path, const tsyserror& error)
    : std::runtime_error(path + ": " + error.text()), path_(path), error_(error) {}

tsyserror filestatus(const std::string& path, bool follow, tfilestatus& status) {
  struct stat info;
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
    return lastsyserror();
  }
  status.kind = kindofmode(info.st_mode);
  status.size = info.st_size;
  status.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  status.modified = info.st_mtime;
  return {};
}

tsyserror readable(const std::string& path) {
  // AT_EACCESS checks with the effective user and group, as opening the file would, not the real
  // ones.
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? tsyserror() : lastsyserror();
}

tsyserror listdirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) {
    return lastsyserror();
  }
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* item = ::readdir(dir.get())) {
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
      names.emplace_back(item->d_name);
    }
    errno = 0;
  }
  return lastsyserror();
}

tsyserror canonicalpath(const std::string& path, std::string& canonical) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
  if (!resolved) {
    return lastsyserror();
  }
  canonical = resolved.get();
  return {};
}

} // namespace pckx
