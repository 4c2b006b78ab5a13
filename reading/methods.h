// The methods of the entry table and how an entry is read, decided once for every reader and for
// whatever reads ahead: each method code's kind, name and decoder, and the reading plan that
// follows from the decoder and the entry's size.
#pragma once

#include <cstdint>

#include "inflate/streamconversion.h"
#include "pckx/pckx.h"

namespace pckx {

// What an entry's data go through: none (stored), a converter class, or a marker that makes no
// converter (a method that cannot be read).
using tconversion = const tstreamconversionclass*;
extern const tstreamconversionclass conversionunsupported;

struct tmethodinfo {
  tmethod method;
  const char* name;
  tconversion decoder;
};

// The method that the table's method field stands for; every entry of the 12-byte layout is
// stored.
const tmethodinfo& methodof(int32_t code, bool shortlayout);

// Whether conversion makes a converter: not stored data, not a marker.
inline bool isconverter(tconversion conversion) {
  return conversion && conversion->create;
}

// Largest converted entry that whole-file mode buffers.
inline constexpr int32_t wholefilelimit = 104857600;
// Stored bytes fetched per block for a converted entry.
inline constexpr int32_t inputblocksize = 16384;
// Converted bytes made ahead per request, for streamed entries larger than this.
inline constexpr int32_t readaheadblocksize = 131072;
// Largest request when converted bytes are skipped.
inline constexpr int32_t skipblocksize = 32768;
// Converted bytes made per request when an entry is only checked: kept nowhere, they go into one
// scratch area that stays in the cache.
inline constexpr int32_t checkblocksize = 262144;

// How an entry read through conversion is read: whole-file mode only when asked (whole) for an
// entry of at most wholefilelimit bytes; read-ahead for a streamed entry larger than one
// read-ahead block.
treadingplan readingplan(tconversion conversion, int32_t size, bool whole);

} // namespace pckx
