// tar (plain, gzip, xz, zstd) and 7z for pck convert, through libarchive: read for conversion to
// PCK, and tar written from a PCK archive.
#pragma once

#include <cstdint>
#include <string>

#include "extraction/progress.h"
#include "pck/foreignarchive.h"
#include "pckx/pckx.h"

// Reads an archive of the formats that libarchive reads (tar, compressed tar, 7z, ...), as
// readzip reads ZIP (pck/convertzip.h).
tforeignarchive readlibarchive(const std::string& path, tspool& spool);

// Writes the files as a tar archive (pax), compressed as asked, telling progress of each.
// Raises std::runtime_error.
void writetar(const pckx::tpckarchive& archive, const tpckfiles& files, const std::string& out,
              tcompression compression, int64_t modified, pckx::tprogresscounter& progress);
