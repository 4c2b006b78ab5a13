/*
 * Turns the chosen packing options and the list of files into what the writer takes: its options,
 * one entry per file, and a stream for the data of the entry it asks for. The entries keep the
 * order of files, so one index serves for the entry, the file and the bytes given in memory. Bytes
 * in memory come before the file on disk, and their streams share one buffer while holding a
 * position of their own.
 */
#include "creation/content.h"

#include <algorithm>
#include <cstring>

#include "platform/inputfile.h"

using namespace pckx;

namespace {

// Bytes given in memory, shared by every piece's stream rather than copied for each.
class tsharedbytes : public tstream {
public:
  explicit tsharedbytes(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  int32_t Read(void* buffer, int32_t count) override {
    int32_t got = readat(position_, buffer, count);
    position_ += got;
    return got;
  }
  int32_t Seek(int32_t offset, uint16_t origin) override {
    // An origin other than the first two counts from the end. With 10 bytes, -4 from the end gives
    // 6 and -20 stops at 0; a position past the end is kept, and reads there return 0.
    int64_t from = origin == seekfrombeginning ? 0
                   : origin == seekfromcurrent ? position_
                                               : static_cast<int64_t>(data_->size());
    position_ = std::max<int64_t>(0, from + offset);
    return static_cast<int32_t>(position_);
  }
  int32_t readat(int64_t position, void* buffer, int32_t count) override {
    int64_t size = static_cast<int64_t>(data_->size());
    if (position >= size || count <= 0) {
      return 0;
    }
    // With 10 bytes, 4 asked for at position 8 give 2.
    int64_t got = std::min<int64_t>(count, size - position);
    std::memcpy(buffer, data_->data() + position, static_cast<size_t>(got));
    return static_cast<int32_t>(got);
  }

private:
  std::shared_ptr<const std::string> data_;
  int64_t position_ = 0;
};

} // namespace

tpckwriteoptions writeoptions(const tpacking& packing) {
  tpckwriteoptions write;
  write.shortlayout = packing.shortlayout;
  // Stored entries take no level; the writer's levels are 1 to 9.
  write.level = std::max(packing.level, 1);
  write.threads = packing.threads;
  return write;
}

std::vector<tpckwriteentry> writeentries(const std::vector<tcreatefile>& files,
                                         const tpacking& packing) {
  const tpckmethod method =
      packing.store || packing.level == 0 ? tpckmethod::stored : tpckmethod::smaller;
  std::vector<tpckwriteentry> entries;
  entries.reserve(files.size());
  for (const tcreatefile& file : files) {
    entries.push_back({file.name, file.size, method});
  }
  return entries;
}

std::unique_ptr<tstream> tcreatecontent::open(size_t index) {
  // bytes_ may be shorter than files_ or hold null pointers; both mean the file on disk.
  if (index < bytes_.size() && bytes_[index]) {
    return std::make_unique<tsharedbytes>(bytes_[index]);
  }
  const std::string& path = files_[index].path;
  tsyserror error;
  std::unique_ptr<tinputfile> file = tinputfile::open(path, error);
  if (!file) {
    throw esystemerror(path, error);
  }
  return file;
}
