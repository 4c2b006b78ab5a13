// Windows: the HTTP server's socket options and the browser opener (the shell's handler of
// http addresses, through ShellExecuteW).
#include "platform/httpsystem.h"

#include <objbase.h>
#include <shellapi.h>
#include <thread>

#include "platform/httpserver.h"
#include "platform/native.h"

namespace pckx {

void ownportoptions(socket_t socket) {
  // Windows's SO_REUSEADDR would let another socket take over a bound port; SO_EXCLUSIVEADDRUSE
  // keeps it this server's alone.
  BOOL on = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

bool openinbrowser(const std::string& url) {
  std::wstring address = towide(url);
  bool opened = false;
  // The shell may hand the address to an extension that needs COM, so the call runs on a
  // thread of its own with COM started there, leaving the server's threads as they are.
  std::thread([&] {
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW's result is a number above 32 when the handler started.
    opened = reinterpret_cast<INT_PTR>(result) > 32;
    if (SUCCEEDED(com)) {
      ::CoUninitialize();
    }
  }).join();
  return opened;
}

} // namespace pckx
