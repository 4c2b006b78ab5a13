// Where the entries of an archive land when it is extracted, and which are refused: every entry
// by index, in byte order of its path (repeated paths in table order), each directory that names
// imply before its first member, and for each entry that cannot be written as it stands, the
// reason. pck extract, test, list, cat, mount and convert and the Python module all place entries
// here, so that they agree on every path and every refusal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "extraction/progress.h"
#include "extraction/selection.h"
#include "pckx/pckx.h"

// One line of the order: an entry, or a directory that names imply.
struct tplaced {
  int32_t index = -1;            // the entry's, or -1 for a directory
  std::string_view local;        // the path below the output directory; into the table's names
  const char* refusal = nullptr; // why the entry is not extracted, or nullptr
  bool isdir() const { return index < 0; }
};

// Reasons for which an entry of the table is not extracted, beyond the path rules.
inline constexpr const char* repeatedname = "name repeated in the table (its first entry is "
                                            "extracted)";
inline constexpr const char* fileoverdirectory = "a file where other entries need a directory";
inline constexpr const char* negativesize = "negative size in the table";

// The whole table in that order, each path without its first strip components (an entry with no
// more components than that is left out). Directories are only those that the paths of entries
// without a path refusal imply.
std::vector<tplaced> extractionorder(const pckx::tpckarchive& archive, int32_t strip = 0);

// The entries (no directories) of order that selection selects, in that order.
std::vector<const tplaced*> selectedfiles(const std::vector<tplaced>& order, tselection& selection);
// Every entry (no directories) of order, in that order.
std::vector<const tplaced*> allfiles(const std::vector<tplaced>& order);

// The indexes of the entries of places that are written (not refused), in that order.
std::vector<int32_t> writtenindexes(const std::vector<const tplaced*>& places);

// The work of places, for progress: their number, and the bytes of their data as the table
// gives them (a negative size counts none).
pckx::tprogresscounts workof(const pckx::tpckarchive& archive,
                             const std::vector<const tplaced*>& places);
