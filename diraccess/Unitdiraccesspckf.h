// The PCK format driver: recognition of an archive and its layout, and the loading of its
// entry table.
#pragma once

#include <cstdint>

#include "diraccess/Unitdiraccessarchive.h"

namespace pck {
inline constexpr char magic[4] = {'P', 'C', 'K', 'F'};
inline constexpr int32_t headerblocksize = 128; // at offset 4; its last byte must be 0
inline constexpr int32_t countoffset = 132;     // entrycount
inline constexpr int32_t tableoffset = 136;     // first entry
inline constexpr int32_t maxentries = 2000000;
inline constexpr int32_t longfixedsize = 20;  // storedsize, size, offset, namelength, method
inline constexpr int32_t shortfixedsize = 12; // size, offset, namelength
inline constexpr int32_t maxnamelength = 1000;
inline constexpr int32_t recognitionlimit = 30000000; // first entry's offset (and size) bound
} // namespace pck

class tdiraccesspckf : public tdiraccessarchive {
public:
  bool init() override;
  void readdirectory() override;

  bool shortlayout = false; // 12-byte entries
};
