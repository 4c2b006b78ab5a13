// The archive being made on every system, under a temporary name beside its own until it is
// put in place; posix/atomicfile.cpp and windows/atomicfile.cpp write and copy into it.
#include "platform/atomicfile.h"

#include "platform/systemparts.h"

namespace pckx {

tatomicfile::tatomicfile(const std::string& name) : name_(name) {
  size_t cut = name.find_last_of(pathseparators);
  std::string directory = cut == std::string::npos ? "" : name.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  tsyserror error;
  file_ = ttemporaryfile::create(directory + "." + last + ".", name, error);
  if (!file_) {
    throw esystemerror(name, error);
  }
  temporary_ = file_->name();
  fileidentity(file_->file(), identity_);
}

tatomicfile::~tatomicfile() = default;

void tatomicfile::commit() {
  if (tsyserror error = file_->file().close()) {
    throw esystemerror(name_, error);
  }
  if (tsyserror error = file_->replace(name_)) {
    throw esystemerror(name_, error);
  }
}

} // namespace pckx
