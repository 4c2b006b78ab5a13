// Linux: the browser opener (xdg-open).
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "platform/httpserver.h"

extern char** environ;

namespace pckx {

bool openinbrowser(const std::string& url) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  // Reaped on a thread of its own, so that the opener leaves no zombie behind.
  std::thread([child] {
    int status = 0;
    ::waitpid(child, &status, 0);
  }).detach();
  return true;
}

} // namespace pckx
