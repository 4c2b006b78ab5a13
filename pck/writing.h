// Writing a new archive, for create, update, delete and convert alike: into a temporary file
// beside the archive, with the progress line, checked with the library's loader against the tree
// it must extract to, and only then put in place of the archive.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "creation/scan.h"
#include "format/writer.h"
#include "platform/atomicfile.h"

struct twriting {
  std::string archive;
  pckx::tpckwriteoptions write;
  bool quiet = false;
  // Called once each entry is written, in order (create -v lists them).
  std::function<void(size_t index)> written;
  // Called with the temporary file before anything goes into it.
  std::function<void(pckx::tatomicfile& file)> opened;
  // Called once the archive is written and checked, before it takes its name: whatever holds
  // the file it replaces open lets go of it (Windows replaces no file that is open).
  std::function<void()> release;
};

// Writes entries from content, files giving each entry's name, path for messages and size; the
// exit code (2 for a refusal, 1 for a source that changed or failed, with nothing written).
int writeverified(const std::vector<pckx::tpckwriteentry>& entries, pckx::tpckcontent& content,
                  const std::vector<tcreatefile>& files, const twriting& how);
