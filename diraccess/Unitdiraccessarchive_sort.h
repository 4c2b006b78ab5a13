// The fix-up's sort (internal).
#pragma once

#include "diraccess/Unitdiraccessarchive.h"

// Sorts the table by name in code-unit order, into the very order that the fix-up's quicksort
// (middle entry as pivot, tests/reference/fixup.h) gives it, equal names included.
void sortbyname(tentrytable& entries);
