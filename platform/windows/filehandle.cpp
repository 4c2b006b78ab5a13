// Windows: a tfilehandle holds a HANDLE.
#include "platform/filehandle.h"

#include "platform/native.h"

namespace pckx {

tfilehandle& tfilehandle::operator=(tfilehandle&& other) noexcept {
  if (this != &other) {
    close();
    value_ = other.value_;
    other.value_ = none;
  }
  return *this;
}

tfilehandle::~tfilehandle() {
  close();
}

tsyserror tfilehandle::duplicate(tfilehandle& copy) const {
  HANDLE process = GetCurrentProcess();
  HANDLE duplicated = nullptr;
  if (!DuplicateHandle(process, tnativehandle::handle(*this), process, &duplicated, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return lastsyserror();
  }
  copy = tnativehandle::adopt(duplicated);
  return {};
}

tsyserror tfilehandle::close() {
  if (!valid()) {
    return {};
  }
  HANDLE handle = tnativehandle::handle(*this);
  value_ = none;
  return CloseHandle(handle) ? tsyserror() : lastsyserror();
}

} // namespace pckx
