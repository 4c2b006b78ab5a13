// Where pck extract writes: the disk below DIR as tsafeoutput writes it (nothing outside DIR,
// whole files only under their names), with the paths that --verbose prints as each file is
// complete.
#pragma once

#include <memory>

#include "extraction/safeoutput.h"
#include "pck/extract.h"

// Makes DIR when missing and opens it; with --verbose each path is printed once its file is
// complete (on the thread that completes it), at once on a terminal. nullptr after a diagnostic.
std::unique_ptr<pckx::tsafeoutput> openextractoutput(const textractoptions& options);

// Writes out the paths printed so far; raises the failure of standard output that printing them
// met, if any.
void flushverbose();
