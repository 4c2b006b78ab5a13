// ZIP archives made on the fly for pck serve's downloads of a folder or a search result. No
// library at hand writes a ZIP to a stream as it goes, so the records are written here, from the
// ZIP format's published layout: deflated entries are copied as the archive holds them (PCK's
// deflate is ZIP's method 8, raw deflate), stored ones as they are; only the CRC-32 is computed,
// by reading each entry once before its data go out, so that a damaged entry is left out whole
// (its reason in the ZIP's comment) rather than sent broken.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pckx/pckx.h"

struct tzipitem {
  std::string name; // the path in the ZIP
  int32_t index;    // the entry's in the archive
};

// Hands on bytes of the ZIP; false when the receiver has gone.
using tzipsink = std::function<bool(const char* data, size_t size)>;

// Why items cannot go into one ZIP (more than 4 GiB of it: no ZIP64 offsets), or nothing.
std::optional<std::string> ziprefusal(const pckx::tpckarchive& archive,
                                      const std::vector<tzipitem>& items);

// Writes the ZIP of items, whose data archive (the file at archivepath) holds, to sink; false
// when the sink or the archive file fails on the way.
bool writezip(const pckx::tpckarchive& archive, const std::string& archivepath,
              const std::vector<tzipitem>& items, const tzipsink& sink);
