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

// Where console text goes: the console itself (standard()), or a sink that hands it on in order,
// such as a thread that performs another thread's output.
class tsink {
public:
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
  // Appends text and the line end CR LF.
  void writeline(std::string_view text) {
    write(text);
    write("\r\n");
  }

protected:
  ~tsink() = default;
};

// The sink that writes and flushes the console itself.
tsink& standard();

// Where output goes: standard output (the default), a string, or nowhere.
void tostdout();
void tostring(std::string* sink);
void discard();

} // namespace console

} // namespace pckx
