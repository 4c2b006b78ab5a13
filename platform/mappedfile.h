// A piece of an open file mapped read-only into memory: pck diff compares the stored bytes of two
// archives where they lie in the page cache, instead of copying them out with reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/filehandle.h"

namespace pckx {

class tmappedpiece {
public:
  // Maps bytes [start, start + count) of file, or fewer: only what the file holds now, so that no
  // page lies past its end when mapped. nullptr where nothing can be mapped (not a regular file,
  // start at or past the end, a file on a network share on Windows, the system refuses): the
  // caller reads instead.
  static std::unique_ptr<tmappedpiece> map(const tfilehandle& file, int64_t start, int64_t count);
  ~tmappedpiece();
  tmappedpiece(const tmappedpiece&) = delete;
  tmappedpiece& operator=(const tmappedpiece&) = delete;

  int64_t start() const { return start_; }
  int64_t size() const { return size_; } // bytes mapped from start, at least 1
  // The byte of the file at position, which lies in [start, start + size).
  const unsigned char* at(int64_t position) const {
    return static_cast<const unsigned char*>(base_) + (position - start_ + lead_);
  }
  // Lets the pages of [position, position + count) go from this process's memory; they stay in
  // the system's cache, and a later touch maps them again. A mapped page counts in the process's
  // resident memory as long as it stays mapped.
  void release(int64_t position, int64_t count) const;

private:
  tmappedpiece(void* base, size_t lead, int64_t start, int64_t size)
      : base_(base), lead_(lead), start_(start), size_(size) {}

  void* base_;  // the mapping, from start rounded down to the system's alignment
  size_t lead_; // bytes before start in it
  int64_t start_, size_;
};

enum class tmappedsame { same, different, gone };

// Compares count bytes of mapped memory at a and b. gone: a file under them was shortened while
// they were compared and a page is no longer there (POSIX raises SIGBUS for it, which this
// catches on the comparing thread; Windows refuses to shorten a mapped file).
tmappedsame samemapped(const unsigned char* a, const unsigned char* b, size_t count);

} // namespace pckx
