// Paths on every system; what stands at one is asked in posix/pathinfo.cpp and
// windows/pathinfo.cpp.
#include "platform/pathinfo.h"

#include "platform/filestream.h"
#include "platform/systemparts.h"

namespace pckx {

bool makedirectories(const std::string& path) {
  for (size_t cut = path.find_first_of(pathseparators, 1); cut != std::string::npos;
       cut = path.find_first_of(pathseparators, cut + 1)) {
    makedirectory(path.substr(0, cut));
  }
  makedirectory(path);
  return isdirectorypath(path);
}

} // namespace pckx
