// The patterns of list, cat and extract that selected nothing, told on standard error.
#pragma once

#include "extraction/selection.h"

// Reports each pattern of selection that matched nothing ("pck: PATTERN: matches no entry");
// whether there was one.
bool reportunmatched(const tselection& selection);
// Reports each exclude that matched nothing ("pck: PATTERN: excludes no entry").
void reportunusedexcludes(const tselection& selection);
