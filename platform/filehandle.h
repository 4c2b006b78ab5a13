// An open file or directory of the system, closed when its handle goes. What the handle holds is
// the system's business: code above platform only moves handles, duplicates and closes them, and
// hands them back to platform's calls.
#pragma once

#include <cstdint>

#include "platform/syserror.h"

namespace pckx {

class tfilehandle {
public:
  // No file.
  tfilehandle() = default;
  tfilehandle(tfilehandle&& other) noexcept : value_(other.value_) { other.value_ = none; }
  tfilehandle& operator=(tfilehandle&& other) noexcept;
  tfilehandle(const tfilehandle&) = delete;
  tfilehandle& operator=(const tfilehandle&) = delete;
  ~tfilehandle();

  // Whether the handle holds an open file.
  bool valid() const { return value_ != none; }
  explicit operator bool() const { return valid(); }
  // Opens a second handle in copy to the same open file (a directory held open stays the same
  // directory, whatever is renamed meanwhile); the failure, or none.
  tsyserror duplicate(tfilehandle& copy) const;
  // Closes the file now; the failure of the close, or none. Closed already is no failure.
  tsyserror close();

private:
  friend class tnativehandle; // platform/native.h: platform's own sources reach what it holds
  static constexpr std::intptr_t none = -1;
  std::intptr_t value_ = none;
};

} // namespace pckx
