#include "platform/temporaries.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/native.h"
#include "platform/randomsource.h"

namespace pckx {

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

// Six letters and digits, different on each call.
std::string randomsuffix() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> state = [] {
    uint64_t seed = 0;
    systemrandom(&seed, sizeof seed);
    return seed;
  }();
  // splitmix64: each call takes its own step of the sequence.
  uint64_t z = state.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  std::string suffix(6, 'x');
  for (char& c : suffix) {
    c = letters[z % (sizeof letters - 1)];
    z /= sizeof letters - 1;
  }
  return suffix;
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

std::unique_ptr<ttemporaryfile> ttemporaryfile::createin(const tfilehandle* dir,
                                                         const std::string& stem, std::string shown,
                                                         tsyserror& error) {
  std::unique_ptr<ttemporaryfile> file(new ttemporaryfile(dir));
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (file->open(stem + randomsuffix(), shown, error)) {
      return file;
    }
    if (error.kind() != tsyskind::exists) {
      return nullptr;
    }
  }
  return nullptr;
}

std::unique_ptr<ttemporaryfile> ttemporaryfile::create(const tfilehandle& dir,
                                                       const std::string& stem, std::string shown,
                                                       tsyserror& error) {
  return createin(&dir, stem, std::move(shown), error);
}

std::unique_ptr<ttemporaryfile> ttemporaryfile::create(const std::string& stem, std::string shown,
                                                       tsyserror& error) {
  return createin(nullptr, stem, std::move(shown), error);
}

std::unique_ptr<ttemporaryfile> ttemporaryfile::createnamed(const tfilehandle& dir,
                                                            const std::string& name,
                                                            std::string shown, tsyserror& error) {
  std::unique_ptr<ttemporaryfile> file(new ttemporaryfile(&dir));
  return file->open(name, std::move(shown), error) ? std::move(file) : nullptr;
}

ttemporaryfile::~ttemporaryfile() {
  remove();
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
