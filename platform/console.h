// Standard output: 8-bit text, lines ended with CR LF, written when flushed.
#pragma once

#include <string>
#include <string_view>

namespace pckx {

namespace console {

// Appends text to the current line. Failures of standard output raise EInOutError.
void write(std::string_view text);
// Appends text and the line end CR LF.
void writeline(std::string_view text);
// Hands everything written so far to standard output.
void flush();

// What a thread's console output is handed to instead, while it is redirected.
class tsink {
public:
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;

protected:
  ~tsink() = default;
};

// Sends what the calling thread writes and flushes to sink from now on (nullptr: to the console
// again): for a thread whose output another thread writes, in order.
void redirectthread(tsink* sink);

// Where output goes: standard output (the default), a string, or nowhere.
void tostdout();
void tostring(std::string* sink);
void discard();

} // namespace console

} // namespace pckx
