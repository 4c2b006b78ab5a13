// The engine's file objects: an entry of the directory tree opened as a stream, over the entry
// reader of the library.
#pragma once

#include <cstdint>
#include <memory>

#include "diraccess/Unitdiraccessarchive.h"
#include "reading/entryreader.h"

namespace pckx {

// The engine's file object: the dir-access face of an entry's reader, which it raises the
// fixed errors of (fixederror) for; the message of damaged data goes to the console first.
class tarchivefile final : public tdiraccessfilearchive {
public:
  tarchivefile(tstream* archivestream, const tdbentry& entry);
  // Sets up the reading by plan once the file is registered (which gives it the owner's
  // accessmode); false when the converter failed to start.
  bool start(tconversion conversion, treadingplan plan);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // Stored data only: copied from the archive inside the system where it can.
  int64_t copyto(int64_t position, toutputfile& out, int64_t count) override;

  const tentrysource& source() const { return core_->source(); }
  int32_t entrysize() const { return entrysize_; }
  tconvertedread* conversion() { return core_->conversion(); } // none for a stored entry

private:
  void requireowner() const;

  tstream* stream_;
  int32_t offset_;
  int32_t storedsize_;
  int32_t entrysize_;
  std::unique_ptr<tentryreadcore> core_;
};

} // namespace pckx
