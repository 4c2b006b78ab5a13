// The read-ahead of streamed entries (internal).
#pragma once

#include <cstdint>
#include <memory>

#include "diraccess/Unitdiraccessarchive.h"
#include "diraccess/Unitdiraccessarchive_pump.h"

namespace pckx {

// A run of reads of one size from the start of a streamed entry, served from bytes that a
// converter of the run's own has made ahead in large requests.
class treadahead {
public:
  // A run whose reads ask for asked bytes each, over an entry of entrysize bytes converted by
  // conversion from source, made ahead size bytes at a time; none when the converter cannot start.
  static std::unique_ptr<treadahead> start(tconversion conversion, const tentrysource& source,
                                           int32_t entrysize, int32_t size, int32_t asked);

  // Serves the read of count bytes at readpos (asked bytes asked before the entry's end cut
  // them) into buffer; false when the run ends here and the read is the file's own to make.
  bool serve(int32_t readpos, void* buffer, int32_t asked, int32_t count);

  treadahead(tconverterpump pump, int32_t entrysize, int32_t size, int32_t asked);

private:
  bool servable(int64_t end) const;
  void fill(int32_t readpos);

  tconverterpump pump_;
  std::unique_ptr<unsigned char[]> buffer_;
  int32_t entrysize_;
  int32_t size_;         // of buffer_
  int32_t count_;        // what every read of the run asks for
  int32_t start_ = 0;    // output position of buffer_[0]
  int32_t made_ = 0;     // output position the converter reached
  int32_t servedto_ = 0; // read position after the last read served
  bool ended_ = false;   // the converter stopped for good at made_
};

} // namespace pckx
