// What pck tells about one entry of the table beyond what a listing gives: stored size, method,
// the encoding its name was read in, its data's place.
#pragma once

#include <cstdint>
#include <string>

#include "diraccess/Unitdiraccessarchive.h"

using namespace pckx;

struct tentryinfo {
  int32_t storedsize = 0;
  int32_t offset = 0;
  const char* method = "";   // "stored", "deflate" or "unsupported"
  const char* encoding = ""; // "utf-8" or "windows-1252"
};

// The table's entry for child (the archive path as 8-bit text), or false when there is none.
bool findentryinfo(tdiraccessarchive& archive, const std::string& child, tentryinfo& info);
