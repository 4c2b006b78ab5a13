// Windows: failures are GetLastError's codes, their words FormatMessageW's.
#include "platform/syserror.h"

#include "platform/native.h"

// Codes of winerror.h that mingw-w64's copy lacks.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace pckx {

namespace {

tsyskind kindofcode(int code) {
  switch (code) {
  case 0:
    return tsyskind::none;
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return tsyskind::notfound;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return tsyskind::exists;
  case ERROR_DIRECTORY_NOT_SUPPORTED:
    return tsyskind::isdirectory;
  case ERROR_DIRECTORY:
    return tsyskind::notdirectory;
  case ERROR_CANT_RESOLVE_FILENAME:
  case ERROR_STOPPED_ON_SYMLINK:
    return tsyskind::symboliclink;
  case ERROR_BROKEN_PIPE:
  case ERROR_NO_DATA:
  case ERROR_PIPE_NOT_CONNECTED: // the reader has gone (so wine tells it)
    return tsyskind::brokenpipe;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return tsyskind::nospace;
  case ERROR_CRC:
  case ERROR_READ_FAULT:
  case ERROR_WRITE_FAULT:
  case ERROR_IO_DEVICE:
    return tsyskind::io;
  default:
    return tsyskind::other;
  }
}

int codeofkind(tsyskind kind) {
  switch (kind) {
  case tsyskind::none:
    return 0;
  case tsyskind::notfound:
    return ERROR_FILE_NOT_FOUND;
  case tsyskind::exists:
    return ERROR_FILE_EXISTS;
  case tsyskind::isdirectory:
    return ERROR_DIRECTORY_NOT_SUPPORTED;
  case tsyskind::notdirectory:
    return ERROR_DIRECTORY;
  case tsyskind::symboliclink:
    return ERROR_STOPPED_ON_SYMLINK;
  case tsyskind::brokenpipe:
    return ERROR_BROKEN_PIPE;
  case tsyskind::nospace:
    return ERROR_DISK_FULL;
  case tsyskind::io:
  case tsyskind::other:
    break;
  }
  return ERROR_IO_DEVICE;
}

} // namespace

tsyserror tsyserror::fromcode(int code) {
  tsyserror error;
  error.code_ = code;
  error.kind_ = kindofcode(code);
  return error;
}

tsyserror tsyserror::of(tsyskind kind) {
  return fromcode(codeofkind(kind));
}

std::string tsyserror::text() const {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code_), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || !buffer) {
    return "Error " + std::to_string(code_);
  }
  std::string text = fromwide(std::wstring_view(buffer, length));
  LocalFree(buffer);
  // The system's words end in a full stop and a line end; the messages put their own around them.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

tsyserror lastsyserror() {
  return tsyserror::fromcode(static_cast<int>(GetLastError()));
}

} // namespace pckx
