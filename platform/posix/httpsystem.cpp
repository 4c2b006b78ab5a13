// Linux: the HTTP server's socket options and the browser opener (xdg-open).
#include "platform/httpsystem.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

#include "platform/httpserver.h"

extern char** environ;

namespace pckx {

void ownportoptions(socket_t socket) {
  // SO_REUSEADDR alone: a restart binds the port at once though the last run's connections
  // linger, and nobody else shares it.
  int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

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
