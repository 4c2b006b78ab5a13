// Directory-access objects: a read-only directory tree that lists directories, describes paths
// and opens files as read-only streams, the file objects it hands out, and the lock holder that
// the two share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace pckx {

class tdiraccessfilebase;
struct tdirliststate;

// Access through a file object whose directory-access object has been destroyed.
class edirgone : public Exception {
public:
  using Exception::Exception;
  const char* classname() const override { return "edirgone"; }
};

// What an orphaned file object was asked to do, and the message of the edirgone it raises.
enum class tdirgoneaccess : uint8_t { lock, read };
inline constexpr std::array<const char*, 2> dirgonetexts = {
    "diraccess object gone when trying to lock", "diraccess object gone when trying to read"};
static_assert(dirgonetexts.size() == static_cast<size_t>(tdirgoneaccess::read) + 1,
              "one message per access");
inline const char* dirgonetext(tdirgoneaccess access) {
  return dirgonetexts[static_cast<size_t>(access)];
}

// A synchronization object (a critical section) that a lock holder may carry.
class tsyncobject {
public:
  virtual void enter() = 0;
  virtual void leave() = 0;
  virtual ~tsyncobject() = default;
};

// A recursive mutex, as a critical section is: whoever holds the lock may take it again.
class tmutexsync final : public tsyncobject {
public:
  void enter() override { mutex_.lock(); }
  void leave() override { mutex_.unlock(); }

private:
  std::recursive_mutex mutex_;
};

// The lock shared by a directory-access object and its file objects, counted by reference.
// The last reference to go destroys the holder.
class tlockobject {
public:
  void acquire();
  void release();
  void addref() { ++refcount; }
  // Called with the lock held; leaves it, and destroys the holder with the last reference.
  void releaseref();

  std::unique_ptr<tsyncobject> sync;
  int32_t refcount = 0;
};

// Holds a lock holder's lock for a scope, and leaves it also when the scope ends by an exception.
// The one way the library takes the lock.
class tlockguard {
public:
  explicit tlockguard(tlockobject* lock) : lock_(lock) { lock_->acquire(); }
  // The lock of the file's owner (lockarchive): raises edirgone when the owner is gone.
  explicit tlockguard(tdiraccessfilebase& file);
  ~tlockguard() { lock_->release(); }
  tlockguard(const tlockguard&) = delete;
  tlockguard& operator=(const tlockguard&) = delete;

private:
  tlockobject* lock_;
};

struct tdirliststatedeleter {
  void operator()(tdirliststate* state) const;
};

// The listing record through which listings and stat report an entry.
struct tdiraccessentry {
  std::u16string name; // last path component
  int32_t size = 0;
  bool isdir = false;
  uint32_t attributes = 0;
  double time = 0;
  std::unique_ptr<tdirliststate, tdirliststatedeleter> liststate;
};

enum tdiraccesserror : int32_t {
  errorsuccess = 0,
  errornotfound = 1,
  errorisdir = 2,
  errorinitfailed = 3,
  errorunsupported = 4,
  erroraccessdenied = 5,
};

inline constexpr std::array<const char*, 6> errortexts = {
    "success", "not found", "is a dir", "init failed", "unsupported", "access denied"};
static_assert(errortexts.size() == erroraccessdenied + 1, "one text per error code");

// A read-only directory tree.
class tdiraccessbase {
public:
  tdiraccessbase();
  tdiraccessbase(const tdiraccessbase&) = delete;
  tdiraccessbase& operator=(const tdiraccessbase&) = delete;

  virtual bool init() = 0;
  // 0 when entry now holds the first member of the directory at path, 1 when there is none.
  virtual int32_t findfirst(const std::u16string& path, tdiraccessentry& entry) = 0;
  virtual int32_t findnext(tdiraccessentry& entry) = 0;
  virtual void findclose(tdiraccessentry& entry);
  // 0 when entry now describes path, 1 when no entry has that path.
  virtual int32_t stat(const std::u16string& path, tdiraccessentry& entry) = 0;
  // A file object owned by the caller, or nullptr with the reason in lasterror.
  virtual std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string& path) = 0;
  virtual int32_t spare1() { return 0; }
  virtual int32_t spare2() { return 0; }
  virtual int32_t spare3() { return 0; }

  virtual ~tdiraccessbase();

  // Attaches a newly made file object: its owner, its place in files, the shared lock.
  void registerfile(tdiraccessfilebase* file);

  std::vector<tdiraccessfilebase*> files; // registered, not owned
  tlockobject* lock;
  std::u16string name;
  int32_t accessmode = 0;
  int32_t lasterror = errorsuccess;
};

// A file opened by a directory-access object: a readable, seekable stream.
class tdiraccessfilebase : public tstream {
public:
  ~tdiraccessfilebase() override;

  // Takes the owner's lock before an access to its data source; raises edirgone when the
  // owner is gone.
  void lockarchive();
  void unlockarchive();

  tlockobject* lock = nullptr;
  int32_t accessmode = 0;
  tdiraccessbase* owner = nullptr;
};

// The last component of path: what follows its last "/" or "\".
std::u16string extractname(const std::u16string& path);

} // namespace pckx
