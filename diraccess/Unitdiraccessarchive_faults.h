// The archive engine's exceptions (internal): what went wrong and the fixed message it raises.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pckx {

enum class tarchivefault : uint8_t {
  dataerror,       // the converter found the entry's data damaged
  shortsource,     // the archive holds fewer stored bytes than the table says; counts follow
  nodirfixentries, // the fix-up met a name outside every open level
  dirfixleft,      // levels remained open after the fix-up closed them all
};

inline constexpr std::array<const char*, 4> archivefaulttexts = {
    "data error",
    "did not read expected amount of bytes from source: ",
    "error: expected dirfixlist entries",
    "error: expected empty dirfixlist",
};
static_assert(archivefaulttexts.size() == static_cast<size_t>(tarchivefault::dirfixleft) + 1,
              "one message per fault");

inline const char* faulttext(tarchivefault fault) {
  return archivefaulttexts[static_cast<size_t>(fault)];
}

} // namespace pckx
