// Deflate data for the tests, made with zlib's deflate.
#pragma once

#include <string>
#include <zlib.h>

// Raw deflate data (no zlib header or trailer) of data at level. flush Z_FINISH ends the stream;
// Z_SYNC_FLUSH or Z_FULL_FLUSH leave it open behind an empty stored block, ready for more blocks
// (or for bytes that damage it).
std::string rawdeflate(const std::string& data, int level = 6, int flush = Z_FINISH);
