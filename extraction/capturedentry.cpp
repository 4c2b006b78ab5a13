/*
 * Reads an entry's data once, in the constructor, into a list of pieces that point either at lent
 * memory or into own_. read, seek and copyout then work from the pieces alone, and the source
 * reader is not used again. Since pieces hold plain pointers, own_ must not reallocate once a
 * piece points into it.
 */
#include "extraction/capturedentry.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "extraction/copy.h"

namespace pckx {

tcapturedentry::tcapturedentry(tentryreader& reader) : size_(reader.size()), plan_(reader.plan()) {
  // Room for the entry's size only, and the bytes read are never moved: a read that may pass
  // the end (the last finds it) goes through a block of its own.
  own_.reserve(static_cast<size_t>(std::max<int64_t>(size_, 0)));
  size_t got = 0;
  try {
    do {
      tlent lent;
      if (reader.lend(copyblocksize, lent)) {
        got = lent.count;
        add(reinterpret_cast<const char*>(lent.data), got, std::move(lent.hold));
        // In a do loop this still tests the condition, so a lent block below copyblocksize ends
        // the reading.
        continue;
      }
      size_t at = own_.size();
      // With a capacity of 10000, the reads at 0 and 4096 go straight into own_; at 8192 only 1808
      // bytes of room are left, so that read goes through last.
      if (own_.capacity() - at >= static_cast<size_t>(copyblocksize)) {
        own_.resize(at + copyblocksize);
        got = reader.read(own_.data() + at, copyblocksize);
        own_.resize(at + got);
      } else {
        std::array<char, copyblocksize> last;
        got = reader.read(last.data(), copyblocksize);
        got = std::min(got, own_.capacity() - at); // never past the size, as readers keep it
        own_.insert(own_.end(), last.data(), last.data() + got);
      }
      add(own_.data() + at, got, nullptr);
    } while (got == static_cast<size_t>(copyblocksize));
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void tcapturedentry::add(const char* data, size_t count, std::shared_ptr<const void> hold) {
  if (count > 0) {
    pieces_.push_back({data, count, std::move(hold)});
    total_ += count;
  }
}

void tcapturedentry::copyout(char* out) const {
  for (const tpiece& piece : pieces_) {
    std::memcpy(out, piece.data, piece.count);
    out += piece.count;
  }
}

size_t tcapturedentry::read(void* buffer, size_t count) {
  size_t rest = total_ - static_cast<size_t>(position_);
  // The kept error comes only once the bytes before it were given, and comes again on a further
  // read there.
  if (rest == 0 && count > 0 && failure_) {
    std::rethrow_exception(failure_);
  }
  size_t given = std::min(count, rest);
  auto* out = static_cast<char*>(buffer);
  size_t skip = static_cast<size_t>(position_);
  for (const tpiece& piece : pieces_) {
    if (out == static_cast<char*>(buffer) + given) {
      break;
    }
    // With pieces of 4096 and 1000 bytes and position_ 5000, the first is passed and the copy
    // starts 904 bytes into the second.
    if (skip >= piece.count) {
      skip -= piece.count;
      continue;
    }
    size_t take =
        std::min(piece.count - skip, static_cast<size_t>(static_cast<char*>(buffer) + given - out));
    std::memcpy(out, piece.data + skip, take);
    out += take;
    skip = 0;
  }
  position_ += static_cast<int64_t>(given);
  return given;
}

int64_t tcapturedentry::seek(int64_t position) {
  position_ = std::clamp<int64_t>(position, 0, static_cast<int64_t>(total_));
  return position_;
}

// Refusing sends the copy loop to read instead.
bool tcapturedentry::lend(size_t count, tlent& lent) {
  (void)count;
  (void)lent;
  return false;
}

int64_t tcapturedentry::copyto(toutputfile& out, int64_t count) {
  (void)out;
  (void)count;
  return 0;
}

} // namespace pckx
