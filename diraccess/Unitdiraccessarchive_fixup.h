// The fix-up's bound on the directory entries it makes (internal).
#pragma once

#include <cstddef>

namespace pckx {

// The code units that the names of the directory entries made for one table may hold together:
// eight times those of the table's own names, and 16 Mi (32 MiB of names) on top, so that a small
// table may still hold a few deep paths of its own. Real trees imply a fifth of their table's
// units or less; a binary tree of directories with a directory of its own for each file, three
// times. A name of n code units that implies a chain of directories of its own implies about
// n / 4 times its own units, so a table of such names passes the bound once the 16 Mi are spent.
inline constexpr size_t madenamefactor = 8;
inline constexpr size_t madenamefloor = size_t{1} << 24;

inline size_t madenameallowance(size_t tableunits) {
  return madenamefactor * tableunits + madenamefloor;
}

} // namespace pckx
