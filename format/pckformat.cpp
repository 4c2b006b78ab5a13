// Recognition tells an archive and its layout from the header and the first entry's fixed part;
// the table reader reads the entry table, two reads of the stream per entry (fixed part, name).
#include "format/pckformat.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/exceptions.h"

namespace pckx {

namespace {

// The loader's exceptions and their messages.
enum class tpckfault : uint8_t { namelength, nameshort };
constexpr std::array<const char*, 2> pckfaulttexts = {"name too long",
                                                      "read wrong number of bytes for filename"};
static_assert(pckfaulttexts.size() == static_cast<size_t>(tpckfault::nameshort) + 1,
              "one message per fault");

const char* pckfaulttext(tpckfault fault) {
  return pckfaulttexts[static_cast<size_t>(fault)];
}

// The 32-bit signed little-endian integer at bytes.
int32_t readint32(const unsigned char* bytes) {
  uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24;
  return static_cast<int32_t>(value);
}

} // namespace

bool recognisepck(tstream& stream, bool& shortlayout) {
  stream.Seek(0, seekfrombeginning);
  unsigned char magic[4];
  if (stream.Read(magic, 4) != 4 || std::memcmp(magic, pck::magic, 4) != 0) {
    return false;
  }
  unsigned char headerblock[pck::headerblocksize];
  if (stream.Read(headerblock, pck::headerblocksize) != pck::headerblocksize ||
      headerblock[pck::headerblocksize - 1] != 0) {
    return false;
  }
  unsigned char countbytes[4];
  if (stream.Read(countbytes, 4) != 4) {
    return false;
  }
  int32_t entrycount = readint32(countbytes);
  if (entrycount < 0 || entrycount > pck::maxentries) {
    return false;
  }
  if (entrycount == 0) {
    return true;
  }
  // The first entry's fixed part, read as either layout.
  unsigned char first[pck::longfixedsize];
  if (stream.Read(first, pck::longfixedsize) != pck::longfixedsize) {
    return false;
  }
  int32_t method = readint32(first + pck::longentry::method);
  if ((method == 0 || method == 1) &&
      readint32(first + pck::longentry::offset) < pck::recognitionlimit &&
      readint32(first + pck::longentry::namelength) < pck::maxnamelength) {
    shortlayout = false;
    return true;
  }
  if (readint32(first + pck::shortentry::namelength) < pck::maxnamelength &&
      readint32(first + pck::shortentry::offset) < pck::recognitionlimit) {
    shortlayout = true;
    return true;
  }
  return false;
}

tpcktablereader::tpcktablereader(tstream& stream, bool shortlayout)
    : stream_(stream), shortlayout_(shortlayout) {
  unsigned char countbytes[4] = {};
  stream_.Seek(pck::countoffset, seekfrombeginning);
  stream_.Read(countbytes, 4); // recognition has read and checked these bytes already
  // Kept in range all the same, so that a stream changed since cannot size the table wildly.
  count_ = std::clamp(readint32(countbytes), 0, pck::maxentries);
}

void tpcktablereader::next(tpckfields& fields) {
  const int32_t fixedsize = shortlayout_ ? pck::shortfixedsize : pck::longfixedsize;
  const int32_t lengthfield =
      shortlayout_ ? pck::shortentry::namelength : pck::longentry::namelength;
  stream_.Read(fixed_, fixedsize);
  int32_t namelength = readint32(fixed_ + lengthfield);
  if (namelength <= 0 || namelength > pck::maxnamelength) {
    throw Exception(pckfaulttext(tpckfault::namelength));
  }
  fields.rawname.resize(static_cast<size_t>(namelength));
  if (stream_.Read(fields.rawname.data(), namelength) != namelength) {
    throw Exception(pckfaulttext(tpckfault::nameshort));
  }
  if (shortlayout_) {
    fields.size = fields.storedsize = readint32(fixed_ + pck::shortentry::size);
    fields.offset = readint32(fixed_ + pck::shortentry::offset);
    fields.method = 0;
  } else {
    fields.storedsize = readint32(fixed_ + pck::longentry::storedsize);
    fields.size = readint32(fixed_ + pck::longentry::size);
    fields.offset = readint32(fixed_ + pck::longentry::offset);
    fields.method = readint32(fixed_ + pck::longentry::method);
  }
}

} // namespace pckx
