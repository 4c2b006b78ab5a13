// Windows: temporary files are made with CREATE_NEW (never over anything, also no link) and
// shared for deletion, so that the thread that ends the run removes them while they are open.
#include "platform/temporaries.h"

#include <map>
#include <mutex>

#include "platform/native.h"
#include "platform/systemparts.h"

namespace pckx {

// Lower case only: names that differ in case alone are one name here.
const char temporaryletters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

namespace {

struct tentry {
  std::wstring path;
  std::string shown;
  bool directory = false;
};

// The process's temporary files, changed under the lock together with the system call that
// makes, renames or removes each; the thread that ends the process keeps the lock.
class tlist {
public:
  std::mutex mutex;
  std::map<size_t, tentry> entries;
  size_t next = 1;
};

tlist& temporaries() {
  static tlist* list = new tlist; // never destroyed: a stop may come while the process exits
  return *list;
}

void removename(const tentry& entry) {
  if (entry.directory) {
    RemoveDirectoryW(entry.path.c_str());
  } else {
    DeleteFileW(entry.path.c_str());
  }
}

// Takes the entry id off the list, its name removed first where unmake; id becomes 0. Nothing
// for id 0.
void forget(size_t& id, bool unmake) {
  if (id == 0) {
    return;
  }
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  if (unmake) {
    removename(list.entries.at(id));
  }
  list.entries.erase(id);
  id = 0;
}

} // namespace

bool ttemporaryfile::open(const std::string& name, std::string shown, tsyserror& error) {
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  std::wstring path = pathbelow(dir_, name);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = lastsyserror();
    return false;
  }
  file_ = tnativehandle::adopt(file);
  name_ = name;
  id_ = list.next++;
  list.entries.emplace(id_, tentry{std::move(path), std::move(shown)});
  return true;
}

tsyserror ttemporaryfile::renameto(const std::string& name, bool replace) {
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  std::wstring target = pathbelow(dir_, name);
  if (!MoveFileExW(list.entries[id_].path.c_str(), target.c_str(),
                   replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return lastsyserror();
  }
  list.entries.erase(id_);
  id_ = 0;
  return {};
}

// MoveFileEx replaces a file in one step: name holds the old file or this one at every moment.
tsyserror ttemporaryfile::replace(const std::string& name) {
  return renameto(name, true);
}

void ttemporaryfile::keep() {
  forget(id_, false);
}

void ttemporaryfile::remove() {
  if (id_ != 0) {
    file_.close(); // a file that is open is removed only once it closes
  }
  forget(id_, true);
}

bool istemporaryfile(const std::wstring& path) {
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  for (const auto& [id, entry] : list.entries) {
    if (!entry.directory &&
        CompareStringOrdinal(entry.path.data(), static_cast<int>(entry.path.size()), path.data(),
                             static_cast<int>(path.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<ttemporarydirectory>
ttemporarydirectory::create(const tfilehandle& dir, const std::string& name, tsyserror& error) {
  std::unique_ptr<ttemporarydirectory> made(new ttemporarydirectory(dir));
  tlist& list = temporaries();
  std::lock_guard lock(list.mutex);
  std::wstring path = pathbelow(&dir, name);
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    error = lastsyserror();
    return nullptr;
  }
  made->name_ = name;
  made->id_ = list.next++;
  list.entries.emplace(made->id_, tentry{std::move(path), "", true});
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
  tlist& list = temporaries();
  list.mutex.lock(); // kept: nothing is made, renamed or removed from now on
  std::vector<std::string> shown;
  // The newest first: a directory goes after the files made in it (a file still open there
  // keeps it until the process's handles close).
  for (auto entry = list.entries.rbegin(); entry != list.entries.rend(); ++entry) {
    // Files are shared for deletion: gone from the directory now, or once the handles close.
    removename(entry->second);
  }
  for (const auto& [id, entry] : list.entries) {
    if (!entry.shown.empty()) {
      shown.push_back(entry.shown);
    }
  }
  return shown;
}

} // namespace pckx
