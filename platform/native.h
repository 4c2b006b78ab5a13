// The system's own values behind platform's types (POSIX: file descriptors, errno, st_mode), for
// platform's own sources only. Nothing above platform includes this header
// (scripts/platformcheck.sh fails where something does); another system's platform has its own.
#pragma once

#include <cstdint>
#ifdef _WIN32
#include <string>
#include <string_view>
#include <windows.h>
#endif

#include "platform/filehandle.h"
#include "platform/filetree.h"
#include "platform/syserror.h"

namespace pckx {

#ifdef _WIN32

// Windows: the handle a tfilehandle holds is a HANDLE (INVALID_HANDLE_VALUE for none).
class tnativehandle {
public:
  static HANDLE handle(const tfilehandle& file) { return reinterpret_cast<HANDLE>(file.value_); }
  // A handle that owns handle (INVALID_HANDLE_VALUE or null: none).
  static tfilehandle adopt(HANDLE handle) {
    tfilehandle file;
    auto value = reinterpret_cast<std::intptr_t>(handle);
    file.value_ = value == 0 ? tfilehandle::none : value;
    return file;
  }
};

// The failure GetLastError tells of now.
tsyserror lastsyserror();

// Text for the system: UTF-8 to UTF-16 and back (platform/codepage.h's conversions).
std::wstring towide(std::string_view text);
std::string fromwide(std::wstring_view text);
// path for the W functions: absolute, with "\\" separators and the "\\?\" prefix, so that a
// deep current directory does not cut it.
std::wstring longpath(const std::string& path);

// The kind of a file from its attributes (a reparse point counts as a symbolic link).
tfilekind kindofattributes(DWORD attributes);
// The status of an open file (its kind, size, identity and time); the failure, or none.
tsyserror statusofhandle(HANDLE file, tfilestatus& status);
// The path of the directory held open by dir ("\\?\C:\\..."), for the calls that take a path
// below it; empty where it cannot be told.
std::wstring pathofdirectory(const tfilehandle& dir);
// pathofdirectory(dir) and name, or longpath(name) without dir.
std::wstring pathbelow(const tfilehandle* dir, const std::string& name);
// Whether path (as pathbelow gives it) is a temporary file of this run (platform/temporaries.h),
// which the run itself writes while it reads it back.
bool istemporaryfile(const std::wstring& path);

#else

class tnativehandle {
public:
  // The descriptor that handle holds, -1 for none.
  static int fd(const tfilehandle& handle) { return static_cast<int>(handle.value_); }
  // A handle that owns fd (-1: none).
  static tfilehandle adopt(int fd) {
    tfilehandle handle;
    handle.value_ = fd < 0 ? tfilehandle::none : fd;
    return handle;
  }
};

// The failure errno tells of now.
tsyserror lastsyserror();

// The kind of a file whose st_mode is mode.
tfilekind kindofmode(uint32_t mode);

#endif

} // namespace pckx
