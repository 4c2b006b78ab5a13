// The border between the platform's exceptions and the face's errors: every call of the face
// that reads the archive file runs through facecall, so that a failing read (EInOutError from
// the stream) reaches the caller as tpckerror of kind io with the system's reason, and nothing
// else of the platform's escapes.
#pragma once

#include "pckx/pckx.h"
#include "platform/exceptions.h"

namespace pckx {

template <class F> auto facecall(F call) -> decltype(call()) {
  try {
    return call();
  } catch (const EInOutError& error) {
    throw tpckerror(terrorkind::io, error.reason());
  }
}

} // namespace pckx
