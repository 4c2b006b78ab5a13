// The PCK format: the layout of the file, recognition of an archive and its layout, and the
// reading of its entry table, for every reader of archives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace pckx {

// The PCK file: a header, the entry table, the entries' data. All integers are 32-bit signed
// little-endian; offsets count from the start of the file.
namespace pck {
inline constexpr char magic[4] = {'P', 'C', 'K', 'F'}; // at offset 0
inline constexpr int32_t headerblocksize = 128;        // at offset 4; its last byte must be 0
inline constexpr int32_t countoffset = 132;            // entrycount, 0 to maxentries
inline constexpr int32_t tableoffset = 136;            // first entry, the others behind it
inline constexpr int32_t maxentries = 2000000;
inline constexpr int32_t longfixedsize = 20;  // an entry's fixed part in the 20-byte layout
inline constexpr int32_t shortfixedsize = 12; // and in the 12-byte layout
inline constexpr int32_t maxnamelength = 1000;
inline constexpr int32_t recognitionlimit = 30000000; // first entry's offset (and size) bound
inline constexpr int64_t dataend = INT32_MAX; // offsets and sizes are signed 32-bit: data end here
inline constexpr int32_t methodstored = 0;    // the method codes of the 20-byte layout
inline constexpr int32_t methoddeflate = 1;   // raw deflate; 2 and more are unsupported
inline constexpr int32_t dictionarysize = 32768; // deflate's window, primed from the piece before
inline constexpr int32_t defaultpiecesize = 1 << 20;
static_assert(sizeof magic + headerblocksize == countoffset && countoffset + 4 == tableoffset,
              "the header's fields follow one another");

// The fields of an entry's fixed part in the 20-byte layout; namelength bytes of name follow.
namespace longentry {
inline constexpr int32_t storedsize = 0; // bytes the data occupy in the file
inline constexpr int32_t size = 4;       // bytes the entry yields
inline constexpr int32_t offset = 8;     // of the data
inline constexpr int32_t namelength = 12;
inline constexpr int32_t method = 16; // 0 stored, 1 raw deflate, 2 and more unsupported
} // namespace longentry

// The fields of an entry's fixed part in the 12-byte layout (every entry stored).
namespace shortentry {
inline constexpr int32_t size = 0; // bytes the data occupy and yield
inline constexpr int32_t offset = 4;
inline constexpr int32_t namelength = 8;
} // namespace shortentry
} // namespace pck

// Whether stream holds a PCK archive (read from its start), and which layout its table has.
bool recognisepck(tstream& stream, bool& shortlayout);

// One entry's fields as the table holds them.
struct tpckfields {
  std::string rawname; // without a leading "/"
  int32_t size = 0;
  int32_t storedsize = 0;
  int32_t offset = 0;
  int32_t method = 0; // 0 in the 12-byte layout
};

// Reads a recognised archive's table, one entry after the other. A short read of an entry's
// fixed part leaves the previous entry's bytes in place: a table cut off after a whole entry then
// reuses that entry's name length, and the name read finds the end of the file. A name length
// out of range ("name too long") and a name cut short ("read wrong number of bytes for filename")
// raise Exception.
class tpcktablereader {
public:
  tpcktablereader(tstream& stream, bool shortlayout);
  // Entries in the table, 0 to pck::maxentries.
  int32_t count() const { return count_; }
  void next(tpckfields& fields);

private:
  tstream& stream_;
  bool shortlayout_;
  int32_t count_ = 0;
  unsigned char fixed_[pck::longfixedsize] = {};
};

} // namespace pckx
