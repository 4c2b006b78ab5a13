// POSIX: temporary files are made and renamed relative to their directory's descriptor.
#include "platform/temporaries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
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
  bool directory = false;
};

// The process's temporary files, in parts: every change is made under its part's lock, together
// with the system call that makes, renames or removes the file, so the list always tells what is
// on disk. Each thread makes its files in a part of its own, so that threads that make files at
// once are not made to take turns (a lock held over a file's creation was measured to cost two
// threads that create files most of their gain). The thread that ends the process keeps every
// part's lock until the process has gone.
constexpr size_t partbits = 3;
constexpr size_t parts = size_t{1} << partbits;

struct tpart {
  std::mutex mutex;
  std::map<size_t, tentry> entries;
};

class tlist {
public:
  tpart parts[pckx::parts];
  std::atomic<size_t> next = 1; // the order in which entries were made, across the parts
  std::atomic<size_t> threads = 0;
};

tlist& temporaries() {
  static tlist* list = new tlist; // never destroyed: a signal may come while the process exits
  return *list;
}

// The part of the calling thread.
size_t mypart() {
  thread_local const size_t part = temporaries().threads.fetch_add(1) % parts;
  return part;
}

// An entry's id: the order it was made in, and its part.
size_t newid(size_t part) {
  return temporaries().next.fetch_add(1) << partbits | part;
}

tpart& partof(size_t id) {
  return temporaries().parts[id & (parts - 1)];
}

// The descriptor of the directory dir, AT_FDCWD for none.
int directoryfd(const tfilehandle* dir) {
  return dir ? tnativehandle::fd(*dir) : AT_FDCWD;
}

void removename(const tentry& entry) {
  ::unlinkat(entry.dir, entry.name.c_str(), entry.directory ? AT_REMOVEDIR : 0);
}

// Takes the entry id off the list, its name removed first where unmake; id becomes 0. Nothing
// for id 0.
void forget(size_t& id, bool unmake) {
  if (id == 0) {
    return;
  }
  tpart& list = partof(id);
  std::lock_guard lock(list.mutex);
  if (unmake) {
    removename(list.entries.at(id));
  }
  list.entries.erase(id);
  id = 0;
}

} // namespace

bool ttemporaryfile::open(const std::string& name, std::string shown, tsyserror& error) {
  const size_t part = mypart();
  tpart& list = temporaries().parts[part];
  std::lock_guard lock(list.mutex);
  const int dir = directoryfd(dir_);
  int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = lastsyserror();
    return false;
  }
  file_ = tnativehandle::adopt(fd);
  name_ = name;
  id_ = newid(part);
  list.entries.emplace(id_, tentry{dir, name_, std::move(shown)});
  return true;
}

tsyserror ttemporaryfile::renameto(const std::string& name, bool replace) {
  tpart& list = partof(id_);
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
    tpart& list = partof(id_);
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
  forget(id_, false);
}

void ttemporaryfile::remove() {
  forget(id_, true);
}

std::unique_ptr<ttemporarydirectory>
ttemporarydirectory::create(const tfilehandle& dir, const std::string& name, tsyserror& error) {
  std::unique_ptr<ttemporarydirectory> made(new ttemporarydirectory(dir));
  const size_t part = mypart();
  tpart& list = temporaries().parts[part];
  std::lock_guard lock(list.mutex);
  const int fd = tnativehandle::fd(dir);
  if (::mkdirat(fd, name.c_str(), 0777) != 0) {
    error = lastsyserror();
    return nullptr;
  }
  made->name_ = name;
  made->id_ = newid(part);
  list.entries.emplace(made->id_, tentry{fd, name, "", true});
  return made;
}

ttemporarydirectory::~ttemporarydirectory() {
  remove();
}

void ttemporarydirectory::keep() {
  forget(id_, false);
}

void ttemporarydirectory::remove() {
  forget(id_, true);
}

std::vector<std::string> removetemporaries() {
  std::vector<const tentry*> entries; // in the order they were made
  std::vector<size_t> ids;
  for (tpart& part : temporaries().parts) {
    part.mutex.lock(); // kept: nothing is made, renamed or removed from now on
  }
  for (tpart& part : temporaries().parts) {
    for (const auto& [id, entry] : part.entries) {
      ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end(),
            [](size_t a, size_t b) { return a >> partbits < b >> partbits; });
  for (size_t id : ids) {
    entries.push_back(&partof(id).entries.at(id));
  }
  // The newest first: a directory goes after the files made in it.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    removename(**entry);
  }
  std::vector<std::string> shown;
  for (const tentry* entry : entries) {
    if (!entry->shown.empty()) {
      shown.push_back(entry->shown);
    }
  }
  return shown;
}

} // namespace pckx
