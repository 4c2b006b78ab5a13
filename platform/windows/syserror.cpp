// Windows: failures are GetLastError's codes, their words FormatMessageW's.
#include "platform/native.h"
#include "platform/syscodes.h"

// Codes of winerror.h that mingw-w64's copy lacks.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace pckx {

namespace {

// The first code of each kind is the one tsyserror::of gives.
constexpr tsyscode codes[] = {
    {ERROR_FILE_NOT_FOUND, tsyskind::notfound},
    {ERROR_PATH_NOT_FOUND, tsyskind::notfound},
    {ERROR_FILE_EXISTS, tsyskind::exists},
    {ERROR_ALREADY_EXISTS, tsyskind::exists},
    {ERROR_DIRECTORY_NOT_SUPPORTED, tsyskind::isdirectory},
    {ERROR_DIRECTORY, tsyskind::notdirectory},
    {ERROR_STOPPED_ON_SYMLINK, tsyskind::symboliclink},
    {ERROR_CANT_RESOLVE_FILENAME, tsyskind::symboliclink},
    {ERROR_BROKEN_PIPE, tsyskind::brokenpipe},
    {ERROR_NO_DATA, tsyskind::brokenpipe},
    {ERROR_PIPE_NOT_CONNECTED, tsyskind::brokenpipe}, // the reader has gone (so wine tells it)
    {ERROR_DISK_FULL, tsyskind::nospace},
    {ERROR_HANDLE_DISK_FULL, tsyskind::nospace},
    {ERROR_IO_DEVICE, tsyskind::io},
    {ERROR_CRC, tsyskind::io},
    {ERROR_READ_FAULT, tsyskind::io},
    {ERROR_WRITE_FAULT, tsyskind::io},
};

} // namespace

std::span<const tsyscode> syscodes() {
  return codes;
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
