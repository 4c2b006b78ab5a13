// An entry's data read whole into memory ahead of its turn, and given again from there as its
// reader gave them: the same bytes in the same reads, then the same end (short, where the data
// ended early) or the same error raised again. The copy loop reads it as it reads the archive.
// Bytes that were inflated ahead are held where they lie (lent), not copied.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "pckx/pckx.h"

namespace pckx {

class tcapturedentry final : public tentryreader {
public:
  // Reads reader to its end as the copy loop does (extraction/copy.h), keeping what it raised.
  explicit tcapturedentry(tentryreader& reader);

  // Whether the data are all there: the entry's size, and nothing raised.
  bool whole() const { return !failure_ && static_cast<int64_t>(total_) == size_; }
  size_t total() const { return total_; }
  // Copies the data to out, which has room for total() bytes.
  void copyout(char* out) const;

  size_t read(void* buffer, size_t count) override;
  int64_t seek(int64_t position) override;
  int64_t tell() const override { return position_; }
  int64_t size() const override { return size_; }
  const treadingplan& plan() const override { return plan_; }
  bool lend(size_t count, tlent& lent) override;
  int64_t copyto(toutputfile& out, int64_t count) override;

private:
  void add(const char* data, size_t count, std::shared_ptr<const void> hold);

  struct tpiece {
    const char* data;
    size_t count;
    std::shared_ptr<const void> hold; // what lent them, or none: in own_
  };
  std::vector<tpiece> pieces_;
  std::vector<char> own_; // the bytes read, never moved
  size_t total_ = 0;
  std::exception_ptr failure_; // raised by the read after the data
  int64_t size_;
  int64_t position_ = 0;
  treadingplan plan_;
};

} // namespace pckx
