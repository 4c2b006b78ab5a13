// A handle's ownership on every system; posix/filehandle.cpp and windows/filehandle.cpp duplicate
// and close it.
#include "platform/filehandle.h"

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

} // namespace pckx
