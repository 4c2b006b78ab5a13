// Windows: the HTTP server's engine is linked into the program.
#include "platform/httpmodule.h"

namespace pckx {

const thttpmodule* httpmodule(std::string& problem) {
  problem.clear();
  return pckx_httpmodule();
}

} // namespace pckx
