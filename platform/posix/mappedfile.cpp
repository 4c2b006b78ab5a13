// POSIX: pieces mapped with mmap, compared under a SIGBUS guard of the comparing thread.
#include "platform/mappedfile.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/native.h"

namespace pckx {

std::unique_ptr<tmappedpiece> tmappedpiece::map(const tfilehandle& file, int64_t start,
                                                int64_t count) {
  struct stat info {};
  if (start < 0 || count <= 0 || ::fstat(tnativehandle::fd(file), &info) != 0 ||
      !S_ISREG(info.st_mode) || start >= info.st_size) {
    return nullptr;
  }
  const int64_t size = std::min<int64_t>(count, info.st_size - start);
  const auto page = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
  const int64_t aligned = start / page * page;
  const auto length = static_cast<size_t>(size + (start - aligned));
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, tnativehandle::fd(file),
                      static_cast<off_t>(aligned));
  if (base == MAP_FAILED) {
    return nullptr;
  }
  return std::unique_ptr<tmappedpiece>(
      new tmappedpiece(base, static_cast<size_t>(start - aligned), start, size));
}

tmappedpiece::~tmappedpiece() {
  ::munmap(base_, lead_ + static_cast<size_t>(size_));
}

void tmappedpiece::release(int64_t position, int64_t count) const {
  // Whole pages only: the pages at either end may hold bytes still in use.
  const auto page = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
  const int64_t from = (position - start_ + static_cast<int64_t>(lead_) + page - 1) / page * page;
  const int64_t to = (position + count - start_ + static_cast<int64_t>(lead_)) / page * page;
  if (to > from) {
    ::madvise(static_cast<char*>(base_) + from, static_cast<size_t>(to - from), MADV_DONTNEED);
  }
}

namespace {

// A file shortened after its piece was mapped leaves pages that raise SIGBUS when touched. The
// comparing thread sets where to jump back to; a SIGBUS elsewhere goes to what was there before.
// Volatile and fenced: the compiler knows memcmp reads no guard, and would drop or move stores
// to a plain one.
thread_local sigjmp_buf* volatile guard = nullptr;
struct sigaction previous {};

void onbus(int signal, siginfo_t* info, void* context) {
  (void)context;
  if (guard != nullptr) {
    siglongjmp(*guard, 1);
  }
  // Not a comparison's: a fault comes again on return, to the handler that was there before; a
  // signal sent by a process is sent again.
  ::sigaction(signal, &previous, nullptr);
  if (info->si_code <= 0) {
    ::raise(signal);
  }
}

void installguard() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = onbus;
    // SA_NODEFER leaves SIGBUS unblocked after the jump, so the jump need not restore the mask
    // (which would cost a call to the system per comparison).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous);
  });
}

} // namespace

tmappedsame samemapped(const unsigned char* a, const unsigned char* b, size_t count) {
  installguard();
  sigjmp_buf here;
  if (sigsetjmp(here, 0) != 0) {
    guard = nullptr;
    return tmappedsame::gone;
  }
  guard = &here;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool same = std::memcmp(a, b, count) == 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard = nullptr;
  return same ? tmappedsame::same : tmappedsame::different;
}

} // namespace pckx
