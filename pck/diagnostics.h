// Messages of pck on standard error, "pck: WHAT: why", kept clear of the progress line.
#pragma once

#include <string>
#include <string_view>

// Keeps the library's console messages (those of its directory-tree face) off standard output.
// Called once, first.
void startdiagnostics();

// "pck: what: why" (or "pck: what") on standard error.
void diagnose(std::string_view what, std::string_view why);
void diagnose(std::string_view what);

// A line shown on standard error that diagnostics clear first (the progress line).
class tstatusline {
public:
  virtual void clear() = 0;

protected:
  ~tstatusline() = default;
};
// The line shown now, or nullptr.
void setstatusline(tstatusline* line);
