#include "compare/inorder.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the workers and the taking thread share; mutex guards all of it.
struct tshared {
  std::mutex mutex;
  std::condition_variable workers, taker;
  size_t next = 0;             // the first item no worker has taken
  size_t takenupto = 0;        // items before it have been taken up by done
  size_t waitedfor = SIZE_MAX; // the item the taking thread waits for, if any
  int idle = 0;                // workers waiting for room
  bool stopping = false;
  std::vector<char> ended; // per item
  std::exception_ptr failure;
};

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
    size_t item = shared.next++;
    lock.unlock();
    try {
      work(item, worker);
    } catch (...) {
      lock.lock();
      shared.failure = shared.failure ? shared.failure : std::current_exception();
      shared.stopping = true;
      shared.taker.notify_one();
      shared.workers.notify_all();
      return;
    }
    lock.lock();
    shared.ended[item] = 1;
    // A wake-up per item would cost a system call per file: only the one waited for wakes.
    if (shared.waitedfor == item) {
      shared.taker.notify_one();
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
    pool.emplace_back([&, worker] { runworker(shared, count, ahead, worker, work); });
  }
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (size_t item = 0; item < count && !shared.stopping; ++item) {
      shared.waitedfor = item;
      shared.taker.wait(lock, [&] { return shared.ended[item] || shared.stopping; });
      shared.waitedfor = SIZE_MAX;
      if (!shared.ended[item]) {
        break;
      }
      shared.takenupto = item + 1;
      if (shared.idle > 0) {
        shared.workers.notify_all();
      }
      lock.unlock();
      try {
        done(item);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure) {
        shared.stopping = true;
        shared.workers.notify_all();
      }
    }
    shared.stopping = true;
    shared.workers.notify_all();
  }
  for (std::thread& thread : pool) {
    thread.join();
  }
  failure = failure ? failure : shared.failure;
  if (failure) {
    std::rethrow_exception(failure);
  }
}
