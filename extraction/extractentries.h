// Extraction of the entries of an archive below a directory, in the order placement gives
// (extraction/placement.h): the loop that pck extract and the Python module share. What stands
// in the way is the output side's to refuse (extraction/safeoutput.h); each failing entry is
// told and the loop goes on with the next one.
//
// On two threads, small files are made ahead of their turn (extraction/aheadwriter.h): the loop
// gathers a window of places, reads the files of up to 64 KiB whole, makes their directories and
// hands the files to a helper, which makes them from the window's far end while the loop makes
// them from its near end, each only where nothing stands at its name; the loop then goes through
// the window in the walk's order and keeps each file as it reaches it. Whatever ends the window
// (a file that could not be made ahead, a full disk, a failing or large entry, a stop) comes in
// its turn, after everything made ahead of it is removed again; until kept, what was made ahead
// stays on the list of temporaries that an ending signal removes. So reports, progress, written
// paths and the tree are one thread's at every point. Measured on 100,000 files of 0-4 KiB in
// 300 directories: pck extract 1.7 s against 2.5 s on one thread, on two cores.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "extraction/entryreport.h"
#include "extraction/extractdir.h"
#include "extraction/output.h"
#include "extraction/placement.h"
#include "extraction/progress.h"
#include "pckx/pckx.h"

struct textractchoice {
  // Whether the entry or directory at place is extracted, asked once for each place in order;
  // empty: everything.
  std::function<bool(const tplaced& place)> selected;
  // Each file's directories are made before it: when some entries are selected, a file may lie
  // in a directory that was not selected itself.
  bool makeparents = false;
  bool keepexisting = false;  // a file where something stands already is kept, and counted
  bool stopwhenfull = false;  // a full disk ends the extraction: every later file would fail
  std::vector<int32_t> ahead; // the entries read ahead on the other core, in order
  // Two: small files are also made ahead of their turn on a second thread, where the output
  // side makes them (extraction/aheadwriter.h) and no makeparents; what is told and what stays
  // on disk are one thread's.
  pckx::twalkthreads threads = pckx::defaultwalkthreads();
  // Told of the files as they go, with totals as the work of the files selected (workof);
  // extraction stops with estopped when it answers stop.
  pckx::tprogressfunction progress;
  pckx::tprogresscounts totals;
};

struct textracted {
  int64_t extracted = 0, kept = 0, failures = 0;
  bool full = false; // ended early on a full disk (stopwhenfull)
};

// Extracts the places of order (of archive) that choice selects through output, telling report
// of each file entry that fails and choice's progress of them all.
textracted extractentries(const pckx::tpckarchive& archive, const std::vector<tplaced>& order,
                          pckx::toutputside& output, const textractchoice& choice,
                          tentryreport& report);
