#include "compare/inorder.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Items a worker takes at once, and that the taking thread waits for at once: a lock and a
// wake-up per file of an archive of small files would cost more than comparing it.
constexpr size_t grab = 8;
constexpr size_t batch = 32;

// What the workers and the taking thread share; mutex guards all of it.
struct tshared {
  std::mutex mutex;
  std::condition_variable workers, taker;
  size_t next = 0;      // the first item no worker has taken
  size_t endedupto = 0; // the work of the items before it has ended
  size_t takenupto = 0; // items before it have been taken up by done
  size_t waitedfor = 0; // the taking thread waits until endedupto reaches it
  int idle = 0;         // workers waiting for room
  bool stopping = false;
  std::vector<char> ended;    // per item
  std::exception_ptr failure; // the first that work let out
};

void fail(tshared& shared) {
  shared.failure = shared.failure ? shared.failure : std::current_exception();
  shared.stopping = true;
  shared.taker.notify_one();
  shared.workers.notify_all();
}

void runworker(tshared& shared, size_t count, size_t ahead, int worker,
               const std::function<void(size_t, int)>& work) {
  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    while (!shared.stopping && shared.next < count && shared.next >= shared.takenupto + ahead) {
      ++shared.idle;
      shared.workers.wait(lock);
      --shared.idle;
    }
    if (shared.stopping || shared.next >= count) {
      return;
    }
    const size_t first = shared.next;
    const size_t last = std::min({first + grab, count, shared.takenupto + ahead});
    shared.next = last;
    lock.unlock();
    try {
      for (size_t item = first; item < last; ++item) {
        work(item, worker);
      }
    } catch (...) {
      lock.lock();
      fail(shared);
      return;
    }
    lock.lock();
    std::fill(shared.ended.begin() + static_cast<ptrdiff_t>(first),
              shared.ended.begin() + static_cast<ptrdiff_t>(last), 1);
    const size_t before = shared.endedupto;
    while (shared.endedupto < count && shared.ended[shared.endedupto]) {
      ++shared.endedupto;
    }
    if (before < shared.waitedfor && shared.endedupto >= shared.waitedfor) {
      shared.taker.notify_one();
    }
  }
}

// Calls done for each item in order as the workers end them.
void takeup(tshared& shared, size_t count, const std::function<void(size_t)>& done) {
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (shared.takenupto < count && !shared.stopping) {
    shared.waitedfor = std::min(shared.takenupto + batch, count);
    shared.taker.wait(lock,
                      [&] { return shared.endedupto >= shared.waitedfor || shared.stopping; });
    const size_t first = shared.takenupto;
    const size_t last = shared.endedupto;
    lock.unlock();
    try {
      for (size_t item = first; item < last; ++item) {
        done(item);
      }
    } catch (...) {
      lock.lock();
      fail(shared);
      return;
    }
    lock.lock();
    shared.takenupto = last;
    if (shared.idle > 0) {
      shared.workers.notify_all();
    }
  }
}

} // namespace

void inorder(size_t count, int threads, size_t ahead,
             const std::function<void(size_t item, int worker)>& work,
             const std::function<void(size_t item)>& done) {
  if (threads <= 1 || count <= 1) {
    for (size_t item = 0; item < count; ++item) {
      work(item, 0);
      done(item);
    }
    return;
  }
  tshared shared;
  shared.ended.assign(count, 0);
  std::vector<std::thread> pool;
  for (int worker = 0; worker < threads; ++worker) {
    pool.emplace_back(
        [&, worker] { runworker(shared, count, std::max(ahead, batch), worker, work); });
  }
  takeup(shared, count, done);
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.stopping = true;
    shared.workers.notify_all();
  }
  for (std::thread& thread : pool) {
    thread.join();
  }
  if (shared.failure) {
    std::rethrow_exception(shared.failure);
  }
}
