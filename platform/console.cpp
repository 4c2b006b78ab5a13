#include "platform/console.h"

#include <cerrno>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/native.h"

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

void writeall(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      throw EInOutError(put < 0 ? ioerrorof(lastsyserror()) : ioerrordiskfull);
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
}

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
  out.swap(s.pending);
  writeall(out);
}

tsink& standard() {
  static tstandardsink sink;
  return sink;
}

void tostdout() {
  current() = state{};
}

void tostring(std::string* sink) {
  current().where = target::text;
  current().sink = sink;
}

void discard() {
  current().where = target::nothing;
}

} // namespace console

} // namespace pckx
