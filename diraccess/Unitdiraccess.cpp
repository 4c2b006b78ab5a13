// Directory-access objects: the lock holder shared by a directory-access object and its file
// objects, counted by reference, and the registration of file objects. A file object may outlive
// its owner: the owner's destruction orphans its files, which then refuse access with edirgone,
// and the last reference to go destroys the holder.
#include "diraccess/Unitdiraccess.h"

#include <algorithm>

namespace pckx {

tdiraccessbase::tdiraccessbase() : lock(new tlockobject) {
  lock->addref();
}

tdiraccessbase::~tdiraccessbase() {
  lock->acquire();
  for (tdiraccessfilebase* file : files) {
    file->owner = nullptr;
  }
  files.clear();
  lock->releaseref();
}

void tdiraccessbase::findclose(tdiraccessentry&) {}

void tdiraccessbase::registerfile(tdiraccessfilebase* file) {
  tlockguard guard(lock);
  file->owner = this;
  files.push_back(file);
  file->lock = lock;
  lock->addref();
  file->accessmode = accessmode;
}

tdiraccessfilebase::~tdiraccessfilebase() {
  if (!lock) {
    return;
  }
  lock->acquire();
  if (owner) {
    auto& list = owner->files;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) {
      list.erase(it);
    }
  }
  lock->releaseref();
}

void tdiraccessfilebase::lockarchive() {
  if (!owner) {
    throw edirgone(dirgonetext(tdirgoneaccess::lock));
  }
  lock->acquire();
}

void tdiraccessfilebase::unlockarchive() {
  lock->release();
}

std::u16string extractname(const std::u16string& path) {
  size_t last = path.find_last_of(u"/\\");
  return last == std::u16string::npos ? path : path.substr(last + 1);
}

} // namespace pckx
