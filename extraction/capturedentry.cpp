#include "extraction/capturedentry.h"

#include <algorithm>
#include <cstring>

#include "extraction/copy.h"

namespace pckx {

tcapturedentry::tcapturedentry(tentryreader& reader) : size_(reader.size()), plan_(reader.plan()) {
  data_.reserve(static_cast<size_t>(std::max<int64_t>(size_, 0)));
  size_t got = 0;
  try {
    do {
      size_t at = data_.size();
      data_.resize(at + copyblocksize);
      got = reader.read(data_.data() + at, copyblocksize);
      data_.resize(at + got);
    } while (got == static_cast<size_t>(copyblocksize));
  } catch (...) {
    failure_ = std::current_exception();
  }
}

size_t tcapturedentry::read(void* buffer, size_t count) {
  size_t rest = data_.size() - static_cast<size_t>(position_);
  if (rest == 0 && count > 0 && failure_) {
    std::rethrow_exception(failure_);
  }
  size_t given = std::min(count, rest);
  std::memcpy(buffer, data_.data() + position_, given);
  position_ += static_cast<int64_t>(given);
  return given;
}

int64_t tcapturedentry::seek(int64_t position) {
  position_ = std::clamp<int64_t>(position, 0, static_cast<int64_t>(data_.size()));
  return position_;
}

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
