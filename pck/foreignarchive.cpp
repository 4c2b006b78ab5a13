/*
 * Keeps a spool of bytes in a temporary file that lives as long as its tspool, and splits a PCK
 * archive's entries into files to carry over and refused ones with their reasons, passing over
 * directories.
 */
#include "pck/foreignarchive.h"

#include "extraction/placement.h"
#include "platform/atomicfile.h"

using namespace pckx;

struct tspool::tfile {
  explicit tfile(const std::string& beside) : file(beside) {}
  tatomicfile file; // never committed: removed at the end
};

tspool::tspool(const std::string& beside) : file_(std::make_unique<tfile>(beside)) {}
// Defined here, where tfile is complete, as deleting through the unique_ptr requires.
tspool::~tspool() = default;

void tspool::append(const void* data, size_t count) {
  file_->file.writeat(size_, data, count);
  // Advanced only after the write, so that one that raises leaves the next append at the same
  // place.
  size_ += static_cast<int64_t>(count);
}

const std::string& tspool::path() const {
  return file_->file.temporaryname();
}

tpckfiles pckfiles(const tpckarchive& archive) {
  tpckfiles files;
  for (const tplaced& placed : extractionorder(archive)) {
    if (placed.isdir()) {
      continue;
    }
    if (placed.refusal) {
      files.leftout.push_back({std::string(placed.local), placed.refusal});
    } else {
      files.files.emplace_back(std::string(placed.local), placed.index);
    }
  }
  return files;
}
