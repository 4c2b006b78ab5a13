// The fix-up's sort (internal).
#pragma once

#include <cstddef>
#include <cstdint>

#include "diraccess/Unitdiraccessarchive.h"

namespace pckx {

// What one sort did: comparisons of all kinds, the quicksort's budget, and the ranges (and the
// entries in them) that the budget left to be finished by the rule.
struct tsortwork {
  uint64_t comparisons = 0;
  uint64_t budget = 0;
  size_t ruleranges = 0;
  size_t ruleentries = 0;
};

// Sorts the table by name in code-unit order, into the very order that the fix-up's quicksort
// (middle entry as pivot, tests/reference/fixup.h) gives it, equal names included, as long as the
// quicksort stays within its budget of comparisons; what it leaves unsorted then is finished by
// name, equal names in their order in the table as it was (the first in the table first).
tsortwork sortbyname(tentrytable& entries);

// The quicksort's budget of comparisons for a table of count entries: about 4 n log2 n, which no
// ordinary order comes near.
uint64_t quicksortbudget(size_t count);

} // namespace pckx
