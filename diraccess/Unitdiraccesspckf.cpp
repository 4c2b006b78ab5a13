// The PCK driver: init recognises an archive and its layout from the header and the first
// entry's fixed part; readdirectory reads the entry table into the engine's entries, two reads of
// the stream per entry (fixed part, name), and has the engine decode the names and fix the
// directory tree up.
#include "diraccess/Unitdiraccesspckf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "diraccess/zlib_inflate.h"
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

// What an entry's method asks for: inflate, the unsupported marker, or stored data.
tconversion conversionofmethod(int32_t method) {
  if (method == 1) {
    return &tzlib_inflateclass;
  }
  return method >= 2 ? &conversionunsupported : nullptr;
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
  // The first entry's fixed part, read as either layout.
  unsigned char first[pck::longfixedsize];
  if (stream->Read(first, pck::longfixedsize) != pck::longfixedsize) {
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

void tdiraccesspckf::readdirectory() {
  entries.clear();
  unsigned char countbytes[4] = {};
  stream->Seek(pck::countoffset, seekfrombeginning);
  stream->Read(countbytes, 4); // init has read and checked these bytes already
  // Kept in range all the same, so that a stream changed since init cannot size the table wildly.
  int32_t count = std::clamp(readint32(countbytes), 0, pck::maxentries);
  entries.resize(static_cast<size_t>(count));

  const int32_t fixedsize = shortlayout ? pck::shortfixedsize : pck::longfixedsize;
  const int32_t lengthfield =
      shortlayout ? pck::shortentry::namelength : pck::longentry::namelength;
  // The table follows the count. A short read leaves the previous entry's bytes in place: a table
  // cut off after a whole entry then reuses that entry's name length, and the name read finds the
  // end of the file.
  unsigned char fixed[pck::longfixedsize] = {};
  std::string namebytes;
  for (int32_t i = 0; i < count; ++i) {
    stream->Read(fixed, fixedsize);
    auto entry = std::make_unique<tdbentry>();
    tdbentry& current = *entry;
    entries[static_cast<size_t>(i)] = std::move(entry);
    int32_t namelength = readint32(fixed + lengthfield);
    if (namelength <= 0 || namelength > pck::maxnamelength) {
      throw Exception(pckfaulttext(tpckfault::namelength));
    }
    namebytes.resize(static_cast<size_t>(namelength));
    if (stream->Read(namebytes.data(), namelength) != namelength) {
      throw Exception(pckfaulttext(tpckfault::nameshort));
    }
    current.rawname = "/" + namebytes;
    if (shortlayout) {
      current.size = current.storedsize = readint32(fixed + pck::shortentry::size);
      current.offset = readint32(fixed + pck::shortentry::offset);
    } else {
      current.storedsize = readint32(fixed + pck::longentry::storedsize);
      current.size = readint32(fixed + pck::longentry::size);
      current.offset = readint32(fixed + pck::longentry::offset);
      current.conversion = conversionofmethod(readint32(fixed + pck::longentry::method));
    }
  }
  decodenames();
  fixdirectory();
}

} // namespace pckx
