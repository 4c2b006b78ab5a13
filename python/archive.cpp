// Reading for Python: the stream's reader, whole entries into bytes, and the archive's test.
#include <algorithm>

#include "extraction/testentries.h"
#include "python/pckxmodule.h"

namespace pckxpython {

// Members are initialised in the order of their declaration, so archive_ is set before the reader
// is opened through it, and the reader before its size is asked. In reverse, the reader is
// destroyed before this share of the archive is given up.
tpyreader::tpyreader(std::shared_ptr<const pckx::tpckarchive> archive, int32_t index)
    : archive_(std::move(archive)), reader_(archive_->openentry(index)), size_(reader_->size()) {}

size_t tpyreader::readinto(void* buffer, size_t count) {
  std::lock_guard lock(mutex_);
  // The reader gives fewer bytes only at the end; a caller's read of count is kept whole.
  size_t total = 0;
  while (total < count) {
    size_t got = reader_->read(static_cast<char*>(buffer) + total, count - total);
    if (got == 0) {
      break;
    }
    total += got;
  }
  return total;
}

int64_t tpyreader::seek(int64_t position) {
  std::lock_guard lock(mutex_);
  return reader_->seek(position);
}

int64_t tpyreader::tell() {
  std::lock_guard lock(mutex_);
  return reader_->tell();
}

// Opens a reader of its own for the call. A size of 0 reads nothing and succeeds.
void readentry(const pckx::tpckarchive& archive, int32_t index, char* buffer, int64_t size) {
  std::unique_ptr<pckx::tentryreader> reader = archive.openentry(index);
  int64_t total = 0;
  while (total < size) {
    size_t got = reader->read(buffer + total, static_cast<size_t>(size - total));
    if (got == 0) {
      throw etruncated("truncated: " + std::to_string(total) + " of " + std::to_string(size) +
                       " bytes");
    }
    total += static_cast<int64_t>(got);
  }
}

namespace {

// (index, reason) for each entry that fails.
class tcollected : public tentryreport {
public:
  void failed(const tplaced& place, const std::string& reason) override {
    failures.emplace_back(place.index, reason);
  }
  std::vector<std::pair<int32_t, std::string>> failures;
};

} // namespace

std::vector<std::pair<int32_t, std::string>> testarchive(const pckx::tpckarchive& archive,
                                                         const pckx::tprogressfunction& progress) {
  std::vector<tplaced> order = extractionorder(archive);
  tcollected collected;
  testentries(archive, allfiles(order), collected, progress);
  std::sort(collected.failures.begin(), collected.failures.end());
  return std::move(collected.failures);
}

} // namespace pckxpython
