#include "diraccess/Unitdiraccesspckf.h"

#include <cstring>

namespace {

int32_t readint32(const unsigned char* bytes) {
  uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24;
  return static_cast<int32_t>(value);
}

} // namespace

bool tdiraccesspckf::init() {
  stream->Seek(0, seekfrombeginning);
  unsigned char magic[4];
  if (stream->Read(magic, 4) != 4 || std::memcmp(magic, pck::magic, 4) != 0) {
    return false;
  }
  unsigned char headerblock[pck::headerblocksize];
  if (stream->Read(headerblock, pck::headerblocksize) != pck::headerblocksize ||
      headerblock[pck::headerblocksize - 1] != 0) {
    return false;
  }
  unsigned char countbytes[4];
  if (stream->Read(countbytes, 4) != 4) {
    return false;
  }
  int32_t entrycount = readint32(countbytes);
  if (entrycount < 0 || entrycount > pck::maxentries) {
    return false;
  }
  if (entrycount == 0) {
    return true;
  }
  unsigned char first[pck::longfixedsize];
  if (stream->Read(first, pck::longfixedsize) != pck::longfixedsize) {
    return false;
  }
  int32_t w1 = readint32(first + 4), w2 = readint32(first + 8), w3 = readint32(first + 12),
          w4 = readint32(first + 16);
  if ((w4 == 0 || w4 == 1) && w2 < pck::recognitionlimit && w3 < pck::maxnamelength) {
    shortlayout = false;
    return true;
  }
  if (w2 < pck::maxnamelength && w1 < pck::recognitionlimit) {
    shortlayout = true;
    return true;
  }
  return false;
}

void tdiraccesspckf::readdirectory() {}
