/*
 * Sends console text to standard output, a string or nowhere, as one process-wide state says. Text
 * for standard output gathers in pending and goes out in blocks, at the limit or on flush; a
 * string gets it at once. The sink from standard() forwards to the same functions. Nothing here
 * locks the state, so threads must not write at the same time.
 */
#include "platform/console.h"

#include "platform/exceptions.h"
#include "platform/native.h"
#ifndef _WIN32
#include <cerrno>
#include <unistd.h>
#endif

namespace pckx {

namespace console {
namespace {

enum class target { stdoutput, text, nothing };

struct state {
  target where = target::stdoutput;
  std::string* sink = nullptr;
  std::string pending; // written to standard output at the next flush
};

state& current() {
  static state s;
  return s;
}

#ifdef _WIN32

// Standard output takes the bytes as they are (binary: no CR is added); a console is handed the
// text as UTF-16, so that it shows right whatever its code page.
void writeall(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    std::wstring wide = towide(text);
    DWORD put = 0;
    if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr)) {
      throw EInOutError(ioerrorof(lastsyserror()));
    }
    return;
  }
  while (!text.empty()) {
    DWORD put = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr)) {
      throw EInOutError(ioerrorof(lastsyserror()));
    }
    if (put == 0) {
      throw EInOutError(ioerrordiskfull);
    }
    text.remove_prefix(put);
  }
}

#else

void writeall(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // A return of 0 is raised as a full disk, since retrying could loop forever.
    if (put <= 0) {
      throw EInOutError(put < 0 ? ioerrorof(lastsyserror()) : ioerrordiskfull);
    }
    // write may take only a part: of 10 bytes with 4 taken, the last 6 go round again.
    text.remove_prefix(static_cast<size_t>(put));
  }
}

#endif

constexpr size_t pendinglimit = 64 * 1024;

class tstandardsink final : public tsink {
public:
  void write(std::string_view text) override { console::write(text); }
  void flush() override { console::flush(); }
};

} // namespace

void write(std::string_view text) {
  state& s = current();
  switch (s.where) {
  case target::stdoutput:
    s.pending.append(text);
    if (s.pending.size() >= pendinglimit) {
      flush();
    }
    break;
  case target::text:
    s.sink->append(text);
    break;
  case target::nothing:
    break;
  }
}

void writeline(std::string_view text) {
  write(text);
  write("\r\n");
}

void flush() {
  state& s = current();
  if (s.where != target::stdoutput || s.pending.empty()) {
    return;
  }
  std::string out;
  // Emptied before writing, so that after a failure a later flush does not send the same bytes
  // twice.
  out.swap(s.pending);
  writeall(out);
}

tsink& standard() {
  static tstandardsink sink;
  return sink;
}

void tostdout() {
  // The fresh state drops text still pending; flush first to keep it.
  current() = state{};
}

void tostring(std::string* sink) {
  // Only the pointer is kept, so the string must live until the target changes.
  current().where = target::text;
  current().sink = sink;
}

void discard() {
  current().where = target::nothing;
}

} // namespace console

} // namespace pckx
