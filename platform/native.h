// The system's own values behind platform's types (POSIX: file descriptors, errno, st_mode), for
// platform's own sources only. Nothing above platform includes this header
// (scripts/platformcheck.sh fails where something does); another system's platform has its own.
#pragma once

#include <cstdint>

#include "platform/filehandle.h"
#include "platform/filetree.h"
#include "platform/syserror.h"

namespace pckx {

class tnativehandle {
public:
  // The descriptor that handle holds, -1 for none.
  static int fd(const tfilehandle& handle) { return static_cast<int>(handle.value_); }
  // A handle that owns fd (-1: none).
  static tfilehandle adopt(int fd) {
    tfilehandle handle;
    handle.value_ = fd < 0 ? tfilehandle::none : fd;
    return handle;
  }
};

// The failure errno tells of now.
tsyserror lastsyserror();

// The kind of a file whose st_mode is mode.
tfilekind kindofmode(uint32_t mode);

} // namespace pckx
