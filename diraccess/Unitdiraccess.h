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
#include "reading/lock.h"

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
class tdiraccessfilebase : public tstream, public tstreamguard {
public:
  ~tdiraccessfilebase() override;

  // Takes the owner's lock before an access to its data source; raises edirgone when the
  // owner is gone.
  void lockarchive() override;
  void unlockarchive() override;

  tlockobject* lock = nullptr;
  int32_t accessmode = 0;
  tdiraccessbase* owner = nullptr;
};

// The last component of path: what follows its last "/" or "\".
std::u16string extractname(const std::u16string& path);

} // namespace pckx
