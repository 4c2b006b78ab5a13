// The extraction walk: an archive's tree visited depth first in the order its listing gives,
// each entry with its paths and the verdict of the path rules, and the step that extracts one
// file. What is done with each entry (lines printed, files written, entries listed) is the
// caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "diraccess/Unitdiraccess.h"
#include "diraccess/Unitdiraccessarchive.h"
#include "extraction/copy.h"
#include "extraction/failures.h"
#include "extraction/output.h"
#include "pckx/pckx.h"
#include "platform/console.h"
#include "reading/prefetch.h"

namespace pckx {

// One entry as the walk meets it. Its name is converted once: path is the listing's, child and
// local are made from it.
struct twalkentry {
  const tdiraccessentry& info; // name, size and isdir as the listing gave them
  const std::u16string& path;  // the archive path, beginning with "/"
  const std::string& child;    // the archive path as 8-bit text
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

// Opens the files a walk meets, as readers that behave as the directory-access object's files
// do: the same bytes, the same errors.
class tfileopener {
public:
  // A reader of the file at entry, or none with the text of the failure (openfailuretext).
  virtual std::unique_ptr<tentryreader> open(const twalkentry& entry, const char*& failure) = 0;

protected:
  ~tfileopener() = default;
};

// Through openfile of any directory-access object, its file read as a stream.
class tdiraccessopener final : public tfileopener {
public:
  explicit tdiraccessopener(tdiraccessbase& archive) : archive_(archive) {}
  std::unique_ptr<tentryreader> open(const twalkentry& entry, const char*& failure) override;

private:
  tdiraccessbase& archive_;
};

// Through the engine's lookup and its readers by index (what ahead made ahead included). Its
// readers raise the engine files' own errors; the message of damaged data goes to console first,
// as the file's converter puts it on the console.
class tarchiveopener final : public tfileopener {
public:
  tarchiveopener(tdiraccessarchive& archive, console::tsink& console, tprefetcher* ahead = nullptr)
      : archive_(archive), console_(console), ahead_(ahead) {}
  std::unique_ptr<tentryreader> open(const twalkentry& entry, const char*& failure) override;

private:
  tdiraccessarchive& archive_;
  console::tsink& console_;
  tprefetcher* ahead_;
};

// The file entries of a loaded archive in the order a walk from its root opens them: what a
// prefetcher for the walk is told.
std::vector<int32_t> walkorder(const tdiraccessarchive& archive);

// Extracts one file the walk met: opens it, copies it through output (nullptr: reads it to its
// end only) and checks that it delivered its listed size. Nothing when all went well, else the
// text of the failure: the opener's for a file that did not open, "truncated" for one that
// ended short (it keeps what came). Errors of reads and writes are not caught.
const char* extractfile(tfileopener& opener, const twalkentry& entry, toutputside* output,
                        tcopyprogress* progress = nullptr);

} // namespace pckx
