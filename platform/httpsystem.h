// What the HTTP server asks of the system beyond httplib, for platform's HTTP sources only: each
// system has its own httpsystem.cpp.
#pragma once

#include <httplib.h>

namespace pckx {

// The listening socket's options: the port is this server's alone. httplib's own would let a
// second server (or another program of the same user) bind the same port and take a share of
// the connections (SO_REUSEPORT on Linux, SO_REUSEADDR on Windows).
void ownportoptions(socket_t socket);

} // namespace pckx
