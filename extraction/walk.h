// The extraction walk: an archive's tree visited depth first in the order its listing gives,
// each entry with its child and local paths and the verdict of the path rules, and the step
// that extracts one file. What is done with each entry (lines printed, files written, entries
// listed) is the caller's.
#pragma once

#include <cstdint>
#include <string>

#include "diraccess/Unitdiraccess.h"
#include "diraccess/Unitdiraccessprefetch.h"
#include "extraction/copy.h"
#include "extraction/failures.h"
#include "extraction/output.h"

namespace pckx {

// One entry as the walk meets it.
struct twalkentry {
  const tdiraccessentry& info; // name, size and isdir as the listing gave them
  const std::string& child;    // the archive path as 8-bit text, beginning with "/"
  const std::string& local;    // the path below the output directory
};

class twalkvisitor {
public:
  // An entry that the path rules refuse; a refused directory is not walked.
  virtual void refused(const twalkentry& entry, tfailure why) = 0;
  // A directory, before its members.
  virtual void directory(const twalkentry& entry) = 0;
  virtual void file(const twalkentry& entry) = 0;

protected:
  ~twalkvisitor() = default;
};

// Walks the directory at path (the empty path for the root): each member in the listing's
// order, a subdirectory walked whole before the next member of its parent. Nothing is caught.
void walkarchive(tdiraccessbase& archive, const std::u16string& path, twalkvisitor& visitor);

// Extracts one file the walk met: opens it (through ahead when given), copies it through output
// (nullptr: reads it to its end only) and checks that it delivered its listed size. Nothing when
// all went well, else the text of the failure: the archive's lasterror for a file that did not
// open, "truncated" for one that ended short (it keeps what came). Errors of reads and writes are
// not caught.
const char* extractfile(tdiraccessbase& archive, const twalkentry& entry, toutputside* output,
                        tcopyprogress* progress = nullptr, tprefetcher* ahead = nullptr);

} // namespace pckx
