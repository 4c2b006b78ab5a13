// Windows: standard output and error take pck's bytes as they are (binary, "\n" line ends as on
// Linux); a console is handed the text as UTF-16, so that it shows right whatever its code page,
// and takes the progress line's escape codes once virtual terminal processing is on.
#include "platform/stdstreams.h"

#include "platform/native.h"
#include "platform/systemparts.h"

namespace pckx {

namespace stdstreams {
namespace {

bool isconsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Writes all of text to handle; the failure, of the kind nospace when nothing could be written.
tsyserror writehandle(HANDLE handle, std::string_view text) {
  if (isconsole(handle)) {
    std::wstring wide = towide(text);
    DWORD put = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr)
               ? tsyserror()
               : lastsyserror();
  }
  while (!text.empty()) {
    DWORD put = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &put, nullptr)) {
      return lastsyserror();
    }
    if (put == 0) {
      return tsyserror::of(tsyskind::nospace);
    }
    text.remove_prefix(put);
  }
  return {};
}

} // namespace

tsyserror writeall(bool error, std::string_view text) {
  return writehandle(GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), text);
}

// A pipe cannot be asked whether it takes more without waiting: only a file or a console is
// written to here.
void writebeforeexit(std::string& pending) {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetFileType(handle) != FILE_TYPE_PIPE) {
    writehandle(handle, pending);
    pending.clear();
  }
}

bool outisterminal() {
  static const bool terminal = isconsole(GetStdHandle(STD_OUTPUT_HANDLE));
  return terminal;
}

bool erristerminal() {
  static const bool terminal = [] {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) {
      return false;
    }
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
  }();
  return terminal;
}

int errcolumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

} // namespace stdstreams

} // namespace pckx
