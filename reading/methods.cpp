/*
 * Maps a method code to a row of kind, name and decoder, then derives the reading plan from that
 * decoder and the entry's size.
 */
#include "reading/methods.h"

#include <array>

#include "format/pckformat.h"
#include "inflate/zlib_inflate.h"

namespace pckx {

// Non-null but without a create function, so readingplan can tell it from stored data, whose
// decoder is null.
const tstreamconversionclass conversionunsupported{nullptr};

namespace {

// By tmethod.
constexpr std::array<tmethodinfo, 3> methods = {{
    {tmethod::stored, "stored", nullptr},
    {tmethod::deflate, "deflate", &tzlib_inflateclass},
    {tmethod::unsupported, "unsupported", &conversionunsupported},
}};
static_assert(methods.size() == static_cast<size_t>(tmethod::unsupported) + 1,
              "one row per method");

// Indexes unchecked: rows must stand in enum order, and the assertion above checks only their
// count.
const tmethodinfo& row(tmethod method) {
  return methods[static_cast<size_t>(method)];
}

} // namespace

const tmethodinfo& methodof(int32_t code, bool shortlayout) {
  // A negative code has always been read as stored data.
  if (shortlayout || code < pck::methoddeflate) {
    return row(tmethod::stored);
  }
  return row(code == pck::methoddeflate ? tmethod::deflate : tmethod::unsupported);
}

const char* methodname(tmethod method) {
  // A value past the table gets the unsupported name instead of reaching row.
  return static_cast<size_t>(method) < methods.size() ? row(method).name
                                                      : row(tmethod::unsupported).name;
}

treadingplan readingplan(tconversion conversion, int32_t size, bool whole) {
  if (!conversion) {
    return {treadingplan::stored, 0};
  }
  if (!isconverter(conversion)) {
    return {treadingplan::none, 0};
  }
  if (whole && size <= wholefilelimit) {
    return {treadingplan::whole, 0};
  }
  // Exactly 131072 bytes gives read-ahead 0; 131073 gives 131072.
  return {treadingplan::streamed, size > readaheadblocksize ? readaheadblocksize : 0};
}

} // namespace pckx
