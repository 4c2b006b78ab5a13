// A file read at any position, from several threads at once: the data of an entry being added
// to an archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/filehandle.h"
#include "platform/filestream.h"
#include "platform/stream.h"
#include "platform/syserror.h"

namespace pckx {

class tinputfile : public tstream {
public:
  // Opens name for reading; nullptr with the failure in error when it cannot be opened.
  static std::unique_ptr<tinputfile> open(const std::string& name, tsyserror& error);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // Reads until count bytes or the end of the file; raises esystemerror on a failed read.
  int32_t readat(int64_t position, void* buffer, int32_t count) override;
  // The open file, for platform's copies between files.
  const tfilehandle& handle() const { return file_; }

private:
  tinputfile(tfilehandle file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

  tfilehandle file_;
  std::string name_;
  int64_t position_ = 0;
};

} // namespace pckx
