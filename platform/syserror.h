// The failure of a call to the operating system, as a value: the system's own code for it, the
// system's words for it, and the few conditions that callers tell apart, named the same on every
// system. Callers branch on kind(), never on the code; the code is for showing and for handing on
// to other libraries that take the system's codes.
#pragma once

#include <cstdint>
#include <string>

namespace pckx {

// What callers tell apart; every other failure is other.
enum class tsyskind : uint8_t {
  none,         // no failure
  other,        // none of those below
  notfound,     // nothing is at the path
  exists,       // something stands at a name that is to be made
  isdirectory,  // a directory stands where a file is needed
  notdirectory, // a file that is no directory stands on the way to a path
  symboliclink, // a symbolic link stands on the way, where none may be followed
  brokenpipe,   // the reader of a pipe has gone
  nospace,      // the disk (or the quota) is full
  io,           // the device failed to read or write
};

class tsyserror {
public:
  // No failure.
  constexpr tsyserror() = default;
  // The failure the system calls code (errno here); 0 is no failure.
  static tsyserror fromcode(int code);
  // The system's failure of that kind, for a failure that is no call's but is told as the
  // system tells its own (none gives no failure; other, which names no failure, gives io's).
  static tsyserror of(tsyskind kind);

  // Whether this is a failure.
  bool failed() const { return code_ != 0; }
  explicit operator bool() const { return failed(); }
  tsyskind kind() const { return kind_; }
  // The system's code, 0 for no failure.
  int code() const { return code_; }
  // The system's words ("No such file or directory").
  std::string text() const;

private:
  int code_ = 0;
  tsyskind kind_ = tsyskind::none;
};

} // namespace pckx
