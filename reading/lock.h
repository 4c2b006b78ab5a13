// The locks that guard an archive stream shared by readers: a lock holder with an optional
// synchronization object (none while one thread reads), and whoever stands between a reader and
// that lock (a file object whose owner may be gone).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace pckx {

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

// A lock, counted by reference where several objects share it: the last reference to go
// destroys the holder.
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

// What takes a stream's lock for a reader and may refuse (raising) where the stream is gone.
class tstreamguard {
public:
  virtual void lockarchive() = 0;
  virtual void unlockarchive() = 0;

protected:
  ~tstreamguard() = default;
};

// Holds a lock for a scope, and leaves it also when the scope ends by an exception. The one way
// the library takes the lock.
class tlockguard {
public:
  explicit tlockguard(tlockobject* lock) : lock_(lock) { lock_->acquire(); }
  explicit tlockguard(tstreamguard& guard) : guard_(&guard) { guard.lockarchive(); }
  ~tlockguard() {
    if (guard_) {
      guard_->unlockarchive();
    } else {
      lock_->release();
    }
  }
  tlockguard(const tlockguard&) = delete;
  tlockguard& operator=(const tlockguard&) = delete;

private:
  tlockobject* lock_ = nullptr;
  tstreamguard* guard_ = nullptr;
};

} // namespace pckx
