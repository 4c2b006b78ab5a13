// What is decided beneath a root on every system; posix/beneath.cpp and windows/beneath.cpp
// take the steps.
#include "platform/beneath.h"

namespace pckx {

bool blockedbeneath(const tfilehandle& dir, const std::string& relative, std::string& part,
                    tfilekind& kind) {
  size_t end = 0;
  while (end != std::string::npos) {
    end = relative.find('/', end + 1);
    part = relative.substr(0, end);
    tfilestatus status;
    if (statat(dir, part, status)) {
      return false;
    }
    if (status.kind != tfilekind::directory) {
      kind = status.kind;
      return true;
    }
  }
  return false;
}

} // namespace pckx
