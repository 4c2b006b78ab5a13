// Windows: a file read at any position (ReadFile at an offset), from several threads at once.
#include "platform/inputfile.h"

#include "platform/filetree.h"
#include "platform/native.h"

namespace pckx {

std::unique_ptr<tinputfile> tinputfile::open(const std::string& name, tsyserror& error) {
  HANDLE file = CreateFileW(longpath(name).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = lastsyserror();
    return nullptr;
  }
  error = {};
  return std::unique_ptr<tinputfile>(new tinputfile(tnativehandle::adopt(file), name));
}

} // namespace pckx
