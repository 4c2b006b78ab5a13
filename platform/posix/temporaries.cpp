// POSIX: temporary files are made and renamed relative to their directory's descriptor.
#include "platform/temporaries.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/native.h"
#include "platform/systemparts.h"

namespace pckx {

const char temporaryletters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

namespace {

struct tentry {
  int dir;
  std::string name;
  std::string shown;
};

// The process's temporary files. Every change is made under the lock, together with the system
// call that makes, renames or removes the file, so the list always tells what is on disk; the
// thread that ends the process keeps the lock until the process has gone.
class tlist {
public:
  std::mutex mutex;
  std::map<size_t, tentry> entries;
  size_t next = 1;
};

tlist& temporaries() {
  static tlist* list = new tlist; // never destroyed: a signal may come while the process exits
  return *list;
}

// The descriptor of the directory dir, AT_FDCWD for none.
int directoryfd(const tfilehandle* dir) {
  return dir ? tnativehandle::fd(*dir) : AT_FDCWD;
}

} // namespace

bool ttemporaryfile::open(const std::string& name, std::string shown, tsyserror& error) {
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  const int dir = directoryfd(dir_);
  int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = lastsyserror();
    return false;
  }
  file_ = tnativehandle::adopt(fd);
  name_ = name;
  id_ = list.next++;
  list.entries.emplace(id_, tentry{dir, name_, std::move(shown)});
  return true;
}

tsyserror ttemporaryfile::renameto(const std::string& name, bool replace) {
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  const int dir = directoryfd(dir_);
  int result = ::renameat2(dir, name_.c_str(), dir, name.c_str(), replace ? 0 : RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL && !replace) {
    // A file system without RENAME_NOREPLACE: a hard link is never made over an existing name.
    result = ::linkat(dir, name_.c_str(), dir, name.c_str(), 0);
    if (result == 0) {
      ::unlinkat(dir, name_.c_str(), 0);
    }
  }
  if (result != 0) {
    return lastsyserror();
  }
  list.entries.erase(id_);
  id_ = 0;
  return {};
}

tsyserror ttemporaryfile::replace(const std::string& name) {
  {
    tlist& list = temporaries();
    std::lock_guard lock(list.mutex);
    const int dir = directoryfd(dir_);
    if (::renameat2(dir, name_.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
      // The temporary name now holds what stood at name.
      if (::unlinkat(dir, name_.c_str(), 0) == 0) {
        list.entries.erase(id_);
        id_ = 0;
        return {};
      }
      tsyserror error = lastsyserror();
      // A directory stood there: it goes back, as a rename would have left it.
      ::renameat2(dir, name_.c_str(), dir, name.c_str(), RENAME_EXCHANGE);
      return error;
    }
    if (errno != ENOENT && errno != EINVAL) {
      return lastsyserror();
    }
  }
  // Nothing stands at name, or the file system cannot exchange.
  return renameto(name, true);
}

void ttemporaryfile::keep() {
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  list.entries.erase(id_);
  id_ = 0;
}

void ttemporaryfile::remove() {
  if (id_ == 0) {
    return;
  }
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  ::unlinkat(directoryfd(dir_), name_.c_str(), 0);
  list.entries.erase(id_);
  id_ = 0;
}

std::vector<std::string> removetemporaries() {
  tlist& list = temporaries();
  list.mutex.lock(); // kept: nothing is made, renamed or removed from now on
  std::vector<std::string> shown;
  for (auto& [id, entry] : list.entries) {
    ::unlinkat(entry.dir, entry.name.c_str(), 0);
    shown.push_back(entry.shown);
  }
  return shown;
}

} // namespace pckx
