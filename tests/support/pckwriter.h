// Builds PCK archives in memory for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/deflate.h"

struct pckentry {
  std::string name;   // without the leading "/"
  std::string data;   // the bytes the entry yields
  int32_t method = 0; // 1: data are deflated into the archive; anything else: stored as is
  // Overrides of the table fields, for damaged and hostile tables.
  std::optional<int32_t> size;
  std::optional<int32_t> storedsize;
  std::optional<int32_t> offset;
  std::optional<int32_t> namelength;
  std::optional<std::string> stored; // the stored bytes instead of data (or its deflated form)
};

// An entry with nothing overridden.
pckentry pckfile(std::string name, std::string data, int32_t method = 0);

// A whole archive: header, table in the 20-byte (or 12-byte) layout, then the data.
std::string writepck(const std::vector<pckentry>& entries, bool shortlayout = false);

// The 136-byte header for count entries.
std::string pckheader(int32_t count);

// The 4 little-endian bytes of value.
std::string le32(int32_t value);

// Deterministic test bytes: compressible when text is true, else random-looking.
std::string testbytes(size_t size, uint32_t seed, bool text = false);
