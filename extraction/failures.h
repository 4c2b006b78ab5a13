// The reasons for which an entry is not extracted whole, with the texts both programs print.
#pragma once

#include <array>
#include <cstdint>

#include "diraccess/Unitdiraccess.h"

namespace pckx {

enum class tfailure : int32_t {
  unsafepath,  // its path could reach outside the output directory
  pathtoolong, // its child path is longer than maxchildpath
  truncated,   // its data ended before the size the listing gave
};

inline constexpr std::array<const char*, 3> failuretexts = {"unsafe path", "path too long",
                                                            "truncated"};
static_assert(failuretexts.size() == static_cast<size_t>(tfailure::truncated) + 1,
              "one text per failure");

inline const char* failuretext(tfailure failure) {
  return failuretexts[static_cast<size_t>(failure)];
}

// The text of an open that gave no file object: the archive's lasterror as errortexts has it.
inline const char* openfailuretext(int32_t lasterror) {
  return lasterror >= 0 && lasterror < static_cast<int32_t>(errortexts.size())
             ? errortexts[static_cast<size_t>(lasterror)]
             : "";
}

} // namespace pckx
