// POSIX: an input file is opened read-only.
#include "platform/inputfile.h"

#include <fcntl.h>

#include "platform/filetree.h"
#include "platform/native.h"

namespace pckx {

// Opens a file that must already exist: on failure error takes errno's code and the result is
// null, on success error is cleared and the returned object owns the descriptor.
std::unique_ptr<tinputfile> tinputfile::open(const std::string& name, tsyserror& error) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = lastsyserror();
    return nullptr;
  }
  error = {};
  return std::unique_ptr<tinputfile>(new tinputfile(tnativehandle::adopt(fd), name));
}

} // namespace pckx
