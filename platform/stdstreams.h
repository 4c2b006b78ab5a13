// Standard output and standard error for a program that prints plain text with "\n" line ends
// (pck), apart from the console of pckextract: output gathered and written in large blocks,
// diagnostics written at once, and what a progress line needs to know about the terminal.
#pragma once

#include <string_view>

namespace pckx {

namespace stdstreams {

// Appends text to standard output; it is written when much has gathered and at flushout. A
// failed write raises EInOutError.
void out(std::string_view text);
void flushout();
// What out gathered, written as far as standard output takes it within a moment, for a process
// that is about to end; never waits on another thread, nor for long on a reader.
void flushoutbeforeexit();

// Writes text to standard error at once. A failure is ignored: there is nowhere left to report
// it.
void err(std::string_view text);

// Whether standard output is a terminal.
bool outisterminal();

// Whether standard error is a terminal, and its width in columns (0 when it cannot be told).
bool erristerminal();
int errcolumns();

} // namespace stdstreams

} // namespace pckx
