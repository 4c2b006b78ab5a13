// Messages of pck on standard error, "pck: WHAT: why", kept clear of the progress line, and the
// library's own messages (zlib's text for damaged data), which pck takes as failure reasons.
#pragma once

#include <string>
#include <string_view>

// Routes the library's console messages to where libraryreason finds them. Called once, first.
void startdiagnostics();

// "pck: what: why" (or "pck: what") on standard error.
void diagnose(std::string_view what, std::string_view why);
void diagnose(std::string_view what);

// The reason an entry failed with error: the library's last message when it printed one while
// the entry was read (zlib's text), else the error's own message. Forgets the library's
// messages, so that each entry starts afresh.
std::string libraryreason(const std::exception& error);

// A line shown on standard error that diagnostics clear first (the progress line).
class tstatusline {
public:
  virtual void clear() = 0;

protected:
  ~tstatusline() = default;
};
// The line shown now, or nullptr.
void setstatusline(tstatusline* line);
