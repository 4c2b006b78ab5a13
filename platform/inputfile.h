// A file read at any position, from several threads at once: the data of an entry being added
// to an archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/filestream.h"
#include "platform/stream.h"

namespace pckx {

class tinputfile : public tstream {
public:
  // Opens name for reading; nullptr with the error number in error when it cannot be opened.
  static std::unique_ptr<tinputfile> open(const std::string& name, int& error);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // Reads until count bytes or the end of the file; raises esystemerror on a failed read.
  int32_t readat(int64_t position, void* buffer, int32_t count) override;
  int descriptor() const { return fd_.get(); }

private:
  tinputfile(tfiledescriptor fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  tfiledescriptor fd_;
  std::string name_;
  int64_t position_ = 0;
};

} // namespace pckx
