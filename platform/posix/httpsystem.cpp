// Linux: the HTTP server's socket options.
#include "platform/httpsystem.h"

#include <sys/socket.h>

namespace pckx {

void ownportoptions(socket_t socket) {
  // SO_REUSEADDR alone: a restart binds the port at once though the last run's connections
  // linger, and nobody else shares it.
  int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

} // namespace pckx
