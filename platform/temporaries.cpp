// Temporary files on every system: their names and how they are made; posix/temporaries.cpp and
// windows/temporaries.cpp make, rename and remove them and keep the process's list.
#include "platform/temporaries.h"

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/randomsource.h"
#include "platform/systemparts.h"

namespace pckx {

namespace {

// Six letters and digits, different on each call.
std::string randomsuffix() {
  const std::string_view letters = temporaryletters;
  // Seeded once, on the first call, and shared by all threads; each fetch_add takes its own value,
  // and relaxed order suffices because nothing but the counter passes between threads.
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
    // Takes z as a number in base letters.size(), lowest digit first: with 36 letters, 75 would
    // give letters[3], letters[2], then letters[0] four times. Six letters hold less than 64 bits,
    // so a suffix can repeat; createin then tries another.
    c = letters[z % letters.size()];
    z /= letters.size();
  }
  return suffix;
}

} // namespace

std::unique_ptr<ttemporaryfile> ttemporaryfile::createin(const tfilehandle* dir,
                                                         const std::string& stem, std::string shown,
                                                         tsyserror& error) {
  std::unique_ptr<ttemporaryfile> file(new ttemporaryfile(dir));
  for (int attempt = 0; attempt < 100; ++attempt) {
    // shown is copied, not moved, because a later attempt needs it again.
    if (file->open(stem + randomsuffix(), shown, error)) {
      return file;
    }
    // Another suffix helps only against a taken name; other failures go back to the caller at
    // once.
    if (error.kind() != tsyskind::exists) {
      return nullptr;
    }
  }
  // error still holds the exists failure of the hundredth attempt.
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
  // One attempt only, since the caller chose the name; on failure the object is destroyed here and
  // error tells why.
  return file->open(name, std::move(shown), error) ? std::move(file) : nullptr;
}

ttemporaryfile::~ttemporaryfile() {
  remove();
}

} // namespace pckx
