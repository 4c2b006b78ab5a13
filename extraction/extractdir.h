// The extraction walk as pckextract runs it: a line per file on the console, failures counted
// over the whole run, simulation and quiet modes.
#pragma once

#include <cstdint>
#include <string>

#include "diraccess/Unitdiraccess.h"
#include "diraccess/Unitdiraccessarchive.h"
#include "extraction/output.h"
#include "extraction/pipeline.h"
#include "reading/prefetch.h"

namespace pckx {

struct trunstate {
  bool quiet = false;    // no per-file lines and no summary
  bool simulate = false; // nothing written, every file still read to its end
  int32_t failures = 0;  // files of the whole run that failed
};

// Who does the walk's work: the calling thread alone, or with a second thread that performs
// everything the console and the output side see (extraction/pipeline.h) and, for an archive of
// the engine, a third that converts the files ahead (reading/prefetch.h). Both give the
// same results; the one thread is the reference.
enum class twalkthreads : uint8_t { one, two };

// Two threads on a machine with more than one core, unless the environment variable
// PCKEXTRACT_THREADS is "1".
twalkthreads defaultwalkthreads();

// A prefetcher for a walk through archive (loaded) on two threads; none on one.
std::unique_ptr<tprefetcher> walkprefetcher(tdiraccessarchive& archive, twalkthreads threads,
                                            int64_t bytes = prefetchbudget,
                                            tprefetchuse use = tprefetchuse::read);

// What the walk on two threads holds at most: the file data queued for the second thread, and
// the data of the files ahead converted on a thread of the archive's (reading/prefetch.h).
struct twalkbounds {
  size_t queued = pipelinebound;
  int64_t prefetched = prefetchbudget;
};

// Walks the directory at path (the empty path for the root) depth first, on threads as chosen:
// makes its directories and writes its files through output (nothing when simulating), prints
// the local path of each file before it is opened and, on the same line, "    FAILED: " and the
// reason when it fails. Errors of reads, writes and the console are not caught: they end the
// run mid-line.
// Any directory-access object is walked through its openfile; the archive engine's files are
// opened by index through its readers, with the files ahead converted on a third thread.
void extractdir(tdiraccessbase& archive, const std::u16string& path, trunstate& run,
                toutputside& output, twalkthreads threads = defaultwalkthreads(),
                twalkbounds bounds = {});
void extractdir(tdiraccessarchive& archive, const std::u16string& path, trunstate& run,
                toutputside& output, twalkthreads threads = defaultwalkthreads(),
                twalkbounds bounds = {});

} // namespace pckx
