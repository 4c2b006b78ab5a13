// The stored bytes of one entry in the archive stream (internal), read under the lock of the
// file's owner: one positioning and one read per locked stretch, the lock left also when the read
// raises. Positions are worked out in 64 bits, so that a hostile offset cannot wrap round; a
// position outside the stream reads nothing.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/stream.h"
#include "reading/lock.h"

namespace pckx {

class tentrysource {
public:
  tentrysource(tstreamguard& file, tstream* stream, int32_t dataoffset, int32_t storedsize)
      : file_(&file), stream_(stream), dataoffset_(dataoffset), storedsize_(storedsize) {}
  // The same, read under lock itself: for a reader that works for the archive object before any
  // file is opened, while the object lives.
  tentrysource(tlockobject* lock, tstream* stream, int32_t dataoffset, int32_t storedsize)
      : lock_(lock), stream_(stream), dataoffset_(dataoffset), storedsize_(storedsize) {}

  // Up to count bytes from position (counted from the entry's first stored byte) into buffer;
  // the number that arrived, 0 to count.
  int32_t readat(int64_t position, void* buffer, int32_t count) const {
    tlockguard guard = file_ ? tlockguard(*file_) : tlockguard(lock_);
    int32_t got = stream_->readat(int64_t{dataoffset_} + position, buffer, count);
    return std::clamp(got, 0, std::max(count, 0));
  }

  // Up to count bytes from position to the end of out, inside the system; the number copied.
  int64_t copyto(int64_t position, toutputfile& out, int64_t count) const {
    tlockguard guard = file_ ? tlockguard(*file_) : tlockguard(lock_);
    int64_t copied = stream_->copyto(int64_t{dataoffset_} + position, out, count);
    return std::clamp<int64_t>(copied, 0, count);
  }

  tstream* stream() const { return stream_; }
  int32_t dataoffset() const { return dataoffset_; }
  // Bytes the entry occupies in the archive: what a converter is fed; a stored entry's reads are
  // bounded by its size instead.
  int32_t storedsize() const { return storedsize_; }

private:
  tstreamguard* file_ = nullptr; // a file whose owner's lock guards the stream
  tlockobject* lock_ = nullptr;  // the lock itself, without a file
  tstream* stream_;
  int32_t dataoffset_;
  int32_t storedsize_;
};

} // namespace pckx
