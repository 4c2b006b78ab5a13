// Windows: directories are held open by handles that do not share deletion, so that nothing
// renames or removes them, or a directory above them, while they are held; each step below one
// opens the next component itself (FILE_FLAG_OPEN_REPARSE_POINT) and refuses a reparse point
// (a symbolic link or a junction) or anything else that is no directory.
#include "platform/beneath.h"

#include "platform/native.h"

namespace pckx {

namespace {

// Opened for listing, not for its attributes alone: only a handle with data access takes part in
// the sharing checks, and so keeps others from renaming or removing the directory.
HANDLE openpath(const std::wstring& path, DWORD flags) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The failure of a component that was opened but is no directory to go on from.
tsyserror nodirectory(HANDLE opened) {
  tfilestatus status;
  if (tsyserror error = statusofhandle(opened, status)) {
    return error;
  }
  if (status.kind == tfilekind::symlink) {
    return tsyserror::of(tsyskind::symboliclink);
  }
  return status.kind == tfilekind::directory ? tsyserror() : tsyserror::of(tsyskind::notdirectory);
}

} // namespace

std::wstring pathofdirectory(const tfilehandle& dir) {
  HANDLE handle = tnativehandle::handle(dir);
  DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) {
    return {};
  }
  std::wstring path(size, L'\0');
  size = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED);
  path.resize(size);
  return path;
}

std::wstring pathbelow(const tfilehandle* dir, const std::string& name) {
  if (!dir) {
    return longpath(name);
  }
  std::wstring path = pathofdirectory(*dir);
  if (!path.empty() && path.back() != L'\\') {
    path += L'\\';
  }
  std::wstring wide = towide(name);
  for (wchar_t& c : wide) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  return path + wide;
}

tsyserror openroot(const std::string& path, tfilehandle& dir) {
  tfilehandle opened = tnativehandle::adopt(openpath(longpath(path), 0));
  if (!opened) {
    return lastsyserror();
  }
  tfilestatus status;
  if (tsyserror error = statusofhandle(tnativehandle::handle(opened), status)) {
    return error;
  }
  if (status.kind != tfilekind::directory && status.kind != tfilekind::symlink) {
    return tsyserror::of(tsyskind::notdirectory);
  }
  dir = std::move(opened);
  return {};
}

tsyserror walkbeneath(const tfilehandle& dir, const std::string& relative, tfilehandle& opened) {
  tfilehandle current;
  const tfilehandle* at = &dir;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    size_t end = slash == std::string::npos ? relative.size() : slash;
    tfilehandle next = tnativehandle::adopt(
        openpath(pathbelow(at, relative.substr(start, end - start)), FILE_FLAG_OPEN_REPARSE_POINT));
    if (!next) {
      return lastsyserror();
    }
    if (tsyserror error = nodirectory(tnativehandle::handle(next))) {
      return error;
    }
    current = std::move(next);
    at = &current;
    start = end + 1;
  }
  opened = std::move(current);
  return {};
}

tsyserror openbeneath(const tfilehandle& dir, const std::string& relative, tfilehandle& opened) {
  return walkbeneath(dir, relative, opened);
}

tsyserror statat(const tfilehandle& dir, const std::string& name, tfilestatus& status) {
  HANDLE file =
      CreateFileW(pathbelow(&dir, name).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return lastsyserror();
  }
  tsyserror error = statusofhandle(file, status);
  CloseHandle(file);
  return error;
}

tsyserror makedirectoryat(const tfilehandle& dir, const std::string& name) {
  return CreateDirectoryW(pathbelow(&dir, name).c_str(), nullptr) ? tsyserror() : lastsyserror();
}

} // namespace pckx
