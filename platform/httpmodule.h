// What the HTTP server's engine hands the program: a table of its calls behind one C entry point.
// On Linux the engine is a module of its own (cpp-httplib, and through it libssl and brotli, come
// into the process only when pck serves), loaded on the first use of the server; on Windows it is
// linked in. Module and program come from the same build, so the table may pass C++ values.
#pragma once

#include <string>

#include "platform/httpserver.h"

namespace pckx {

struct thttpengine; // the engine's server, known to the program by its address only

struct thttpmodule {
  int version; // httpmoduleversion of the engine's build
  thttpengine* (*create)(thttpserver::thandler handler);
  void (*destroy)(thttpengine* engine);
  // The port bound at address (0: a free one), or 0 when none could be.
  int (*bind)(thttpengine* engine, const std::string& address, int port);
  void (*run)(thttpengine* engine);
  void (*stop)(thttpengine* engine);
};

// Moves with any change of the table or of the values it passes, so that a module of another
// build is refused rather than called.
constexpr int httpmoduleversion = 1;

// The name of the entry point in the module.
constexpr const char* httpmoduleentry = "pckx_httpmodule";

// The engine's table, loaded on the first call; nullptr, with why said in problem, when it
// cannot be.
const thttpmodule* httpmodule(std::string& problem);

} // namespace pckx

// The entry point: the engine's table.
extern "C" const pckx::thttpmodule* pckx_httpmodule();
