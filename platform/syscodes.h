// The table between the system's error codes and the kinds callers tell apart, for
// platform/syserror.cpp, which decides from it on every system; each system's syserror.cpp
// holds its own table. No system header here: the codes are plain numbers.
#pragma once

#include <span>

#include "platform/syserror.h"

namespace pckx {

struct tsyscode {
  int code;
  tsyskind kind;
};

// The codes that have a kind of their own; the first of each kind is the one tsyserror::of
// gives, and io's also stands for other.
std::span<const tsyscode> syscodes();

} // namespace pckx
