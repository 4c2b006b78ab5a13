#include "pck/diagnostics.h"

#include <exception>

#include "platform/console.h"
#include "platform/exceptions.h"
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

std::string libraryreason(const std::exception& error) {
  std::string& messages = librarymessages();
  while (!messages.empty() && (messages.back() == '\n' || messages.back() == '\r')) {
    messages.pop_back();
  }
  size_t lineend = messages.rfind('\n');
  std::string reason = lineend == std::string::npos ? messages : messages.substr(lineend + 1);
  messages.clear();
  if (reason.empty()) {
    // pck speaks in the system's words, never in pckextract's fixed messages.
    const auto* io = dynamic_cast<const EInOutError*>(&error);
    reason = io ? io->reason() : error.what();
  }
  return reason.empty() ? "unknown error" : reason;
}

void setstatusline(tstatusline* line) {
  statusline() = line;
}
