// ZIP archives for pck convert, through libzip: read for conversion to PCK, and written from a
// PCK archive.
#pragma once

#include <cstdint>
#include <string>

#include "extraction/progress.h"
#include "pck/foreignarchive.h"
#include "pckx/pckx.h"

// Reads the ZIP archive at path; raw deflated and stored members become streams of their
// compressed bytes, other methods are decompressed into spool. Raises std::runtime_error with
// the reason when the archive cannot be read.
tforeignarchive readzip(const std::string& path, tspool& spool);

// Writes the files of archive (at pckpath) as a ZIP archive at out: deflated entries copied as
// they are, with their CRC-32 computed from their data, the pass that progress is told of (the
// copy that follows is libzip's). Raises std::runtime_error.
void writezip(const pckx::tpckarchive& archive, const std::string& pckpath, const tpckfiles& files,
              const std::string& out, int64_t modified, pckx::tprogresscounter& progress);
