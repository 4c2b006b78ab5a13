// Windows: standard input as a file that can be read at any position: the file itself when it is
// one, else its bytes spooled to a temporary file in the user's temporary folder, which the run
// removes at its end (also when stopped).
#include "platform/stdinfile.h"

#include <memory>

#include "platform/native.h"
#include "platform/temporaries.h"

namespace pckx {

namespace {

// Copies standard input to the end of file; the failure, or none.
tsyserror copyall(HANDLE in, HANDLE file) {
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.get(), 1 << 16, &got, nullptr)) {
      // The writer of a pipe has gone: its end.
      return GetLastError() == ERROR_BROKEN_PIPE ? tsyserror() : lastsyserror();
    }
    if (got == 0) {
      return {};
    }
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!WriteFile(file, buffer.get() + done, got - done, &put, nullptr)) {
        return lastsyserror();
      }
      done += put;
    }
  }
}

} // namespace

std::string seekablestdin(std::string& error) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(in) == FILE_TYPE_DISK) {
    tfilehandle copy;
    HANDLE process = GetCurrentProcess();
    HANDLE duplicated = nullptr;
    if (DuplicateHandle(process, in, process, &duplicated, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      copy = tnativehandle::adopt(duplicated);
      std::wstring path = pathofdirectory(copy);
      if (!path.empty()) {
        return fromwide(path);
      }
    }
  }
  std::wstring folder(MAX_PATH + 1, L'\0');
  folder.resize(GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
  tsyserror failure;
  // Kept for the rest of the run; removed when the process ends, or by an ending stop.
  static std::unique_ptr<ttemporaryfile> spool =
      ttemporaryfile::create(fromwide(folder) + "pck-stdin-", "standard input", failure);
  if (!spool) {
    error = failure.text();
    return "";
  }
  if (tsyserror copied = copyall(in, tnativehandle::handle(spool->file()))) {
    error = copied.text();
    return "";
  }
  spool->file().close(); // read again by its name, with read sharing only
  return spool->name();
}

} // namespace pckx
