/*
 * Gives the base stream its defaults and reads from a byte string held in memory. By default a
 * stream refuses writes, copies nothing and serves readat by seeking and then reading, which moves
 * its position. The memory stream turns this round: Read goes through readat, which leaves
 * position_ alone, and then advances by what was delivered.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/exceptions.h"

namespace pckx {

void tstream::setsize(int64_t) {}

int32_t tstream::write(const void*, int32_t) {
  throw EInOutError(ioerroraccessdenied);
}

int32_t tstream::readat(int64_t position, void* buffer, int32_t count) {
  if (position < 0 || position > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  // A Seek that reports any other position than the one asked for counts as nothing to read.
  if (Seek(static_cast<int32_t>(position), seekfrombeginning) != position) {
    return 0;
  }
  return Read(buffer, count);
}

int64_t tstream::copyto(int64_t, toutputfile&, int64_t) {
  return 0;
}

int32_t tmemorystream::Read(void* buffer, int32_t count) {
  int32_t got = readat(position_, buffer, count);
  position_ += got;
  return got;
}

int32_t tmemorystream::readat(int64_t position, void* buffer, int32_t count) {
  auto size = static_cast<int64_t>(data_.size());
  if (count <= 0 || position < 0 || position >= size) {
    return 0;
  }
  // With 10 bytes held, position 8 and count 5, min(5, 10 - 8) delivers 2.
  auto got = static_cast<int32_t>(std::min<int64_t>(count, size - position));
  std::memcpy(buffer, data_.data() + position, static_cast<size_t>(got));
  return got;
}

int32_t tmemorystream::Seek(int32_t offset, uint16_t origin) {
  int64_t base = origin == seekfromcurrent ? position_
                 : origin == seekfromend   ? static_cast<int64_t>(data_.size())
                                           : 0;
  // Only the low side is clamped: a position past the end is kept, and the next Read returns 0.
  position_ = std::max<int64_t>(0, base + offset);
  return static_cast<int32_t>(std::min<int64_t>(position_, std::numeric_limits<int32_t>::max()));
}

} // namespace pckx
