// Windows: names are UTF-8 inside the programs and UTF-16 at the W functions.
#include <string>

#include "platform/codepage.h"
#include "platform/native.h"

namespace pckx {

// Copying unit by unit loses nothing, because wchar_t has 16 bits on Windows, as char16_t has.
std::wstring towide(std::string_view text) {
  std::u16string wide = ansitowide(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string fromwide(std::wstring_view text) {
  return widetoansi(std::u16string(text.begin(), text.end()));
}

std::wstring longpath(const std::string& path) {
  std::wstring wide = towide(path.empty() ? "." : path);
  for (wchar_t& c : wide) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  if (wide.starts_with(L"\\\\?\\")) {
    return wide;
  }
  // The first call returns the size with the closing null, the second the length without it, so
  // resize cuts the null off.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return wide;
  }
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(size);
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2); // a share: \\server\share\...
  }
  return L"\\\\?\\" + full;
}

tfilekind kindofattributes(DWORD attributes) {
  // Asked first, since a link to a directory carries the directory attribute as well.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return tfilekind::symlink;
  }
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? tfilekind::directory : tfilekind::regular;
}

} // namespace pckx

namespace pckx {

tsyserror statusofhandle(HANDLE file, tfilestatus& status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    return lastsyserror();
  }
  status.kind = kindofattributes(info.dwFileAttributes);
  status.size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  status.identity = {info.dwVolumeSerialNumber,
                     (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  // 100-nanosecond steps since 1601 to seconds since 1970.
  uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                     info.ftLastWriteTime.dwLowDateTime;
  // Whole seconds only: 11644473600 of them lie between the two epochs, so a count of
  // 116444736010000000 gives 1.
  status.modified = static_cast<int64_t>(written / 10000000) - 11644473600LL;
  return {};
}

} // namespace pckx
