// Windows: a tfilehandle holds a HANDLE.
#include "platform/filehandle.h"

#include "platform/native.h"

namespace pckx {

// Copies and closes the HANDLE by way of tnativehandle; a failed duplication returns before copy
// is assigned, so copy keeps what it held.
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
  // Cleared before CloseHandle: even after a failed close the old handle is not closed twice.
  value_ = none;
  return CloseHandle(handle) ? tsyserror() : lastsyserror();
}

} // namespace pckx
