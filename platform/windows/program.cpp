// Windows: the module's name and the command line come from the system in UTF-16.
#include "platform/program.h"

#include "platform/native.h"

#include <shellapi.h> // after <windows.h>, which it needs

namespace pckx {

std::string modulename(const char* argv0) {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::string name = length > 0 ? fromwide(std::wstring_view(path.data(), length))
                                : std::string(argv0 ? argv0 : "");
  size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::vector<std::string> programarguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) {
    if (words[i][0] != L'\0') {
      arguments.push_back(fromwide(words[i]));
    }
  }
  LocalFree(words);
  return arguments;
}

// Windows has no SIGPIPE: a write to a closed pipe fails (ERROR_NO_DATA) as an ordinary write.
void ignorebrokenpipe() {}

} // namespace pckx
