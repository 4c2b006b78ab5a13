#include "reading/lock.h"

namespace pckx {

void tlockobject::acquire() {
  if (sync) {
    sync->enter();
  }
}

void tlockobject::release() {
  if (sync) {
    sync->leave();
  }
}

void tlockobject::releaseref() {
  --refcount;
  release();
  if (refcount <= 0) {
    delete this; // the holder owns itself; its sync goes with it
  }
}

} // namespace pckx
