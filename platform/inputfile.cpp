// A file read at any position, on every system; posix/inputfile.cpp and windows/inputfile.cpp
// open it and tell its size.
#include "platform/inputfile.h"

#include <algorithm>

#include "platform/filetree.h"
#include "platform/systemparts.h"

namespace pckx {

int32_t tinputfile::readat(int64_t position, void* buffer, int32_t count) {
  tsyserror error;
  int32_t got = readfull(file_, position, static_cast<char*>(buffer), count, error);
  if (error) {
    throw esystemerror(name_, error);
  }
  return got;
}

int32_t tinputfile::Read(void* buffer, int32_t count) {
  int32_t got = readat(position_, buffer, count);
  position_ += got;
  return got;
}

int32_t tinputfile::Seek(int32_t offset, uint16_t origin) {
  int64_t base = origin == seekfromcurrent ? position_ : 0;
  if (origin == seekfromend) {
    base = filesize(file_);
  }
  position_ = std::max<int64_t>(0, base + offset);
  return static_cast<int32_t>(position_);
}

} // namespace pckx
