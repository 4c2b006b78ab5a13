// Codes and kinds, decided once from the system's table (posix/syserror.cpp,
// windows/syserror.cpp).
#include "platform/syserror.h"

#include "platform/syscodes.h"

namespace pckx {

tsyserror tsyserror::fromcode(int code) {
  tsyserror error;
  error.code_ = code;
  // A nonzero code that the table lacks stays other, yet counts as a failure, since failed() looks
  // at the code alone.
  error.kind_ = code == 0 ? tsyskind::none : tsyskind::other;
  for (const tsyscode& entry : syscodes()) {
    if (entry.code == code) {
      error.kind_ = entry.kind;
      break;
    }
  }
  return error;
}

tsyserror tsyserror::of(tsyskind kind) {
  if (kind == tsyskind::none) {
    return {};
  }
  const tsyskind wanted = kind == tsyskind::other ? tsyskind::io : kind;
  for (const tsyscode& entry : syscodes()) {
    if (entry.kind == wanted) {
      return fromcode(entry.code);
    }
  }
  // Reached when the table has no entry of the wanted kind; the last entry's code serves, so the
  // table must not be empty.
  return fromcode(syscodes().back().code);
}

} // namespace pckx
