/*
 * Composes each message as one string, written to standard error in a single call after the
 * registered status line, if one is set, has been cleared.
 */
#include "pck/diagnostics.h"

#include <exception>

#include "platform/console.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

std::string& librarymessages() {
  static std::string text;
  return text;
}

tstatusline*& statusline() {
  static tstatusline* line = nullptr;
  return line;
}

} // namespace

void startdiagnostics() {
  console::tostring(&librarymessages());
}

void diagnose(std::string_view what, std::string_view why) {
  if (tstatusline* line = statusline()) {
    line->clear();
  }
  std::string text = "pck: ";
  text.append(what);
  // An empty why drops the second colon: diagnose("x", "") writes "pck: x".
  if (!why.empty()) {
    text.append(": ");
    text.append(why);
  }
  text.append("\n");
  stdstreams::err(text);
}

void diagnose(std::string_view what) {
  diagnose(what, "");
}

void setstatusline(tstatusline* line) {
  statusline() = line;
}
