/*
 * Puts an extracted tree on disk: each local path is joined to the root and handed to the
 * platform's file calls, and each file comes back as a wrapper that passes its calls on to a
 * buffered stream. Files made in their turn share one buffer owned by the output side, while files
 * made ahead collect in the buffer their caller brings.
 */
#include "extraction/output.h"

#include <span>

#include "platform/filestream.h"
#include "platform/pathinfo.h"

namespace pckx {

namespace {

class tdiskfile : public toutputfilebase {
public:
  tdiskfile(const std::string& path, std::span<char> buffer) : file_(path, buffer) {}
  tdiskfile(tfilehandle file, std::span<char> buffer) : file_(std::move(file), buffer) {}
  char* room(size_t count) override { return file_.room(count); }
  void commit(size_t count) override { file_.commit(count); }
  int64_t copyfrom(tentryreader& source, int64_t count) override {
    return source.copyto(file_, count);
  }
  void flush() override { file_.flush(); }
  void close() override { file_.close(); }

private:
  toutputfile file_;
};

} // namespace

tdiskoutput::tdiskoutput(std::string root) : root_(std::move(root)) {
  // The slash is added once here so that path can simply join: "out" becomes "out/", and "/" stays
  // as it is. An empty root gets none, which keeps local paths relative.
  if (!root_.empty() && root_.back() != '/') {
    root_ += '/';
  }
}

std::string tdiskoutput::path(const std::string& local) const {
  return root_ + local;
}

void tdiskoutput::makedirectory(const std::string& local) {
  // Unqualified, the name would find this member and call itself without end.
  pckx::makedirectory(path(local));
}

std::unique_ptr<toutputfilebase> tdiskoutput::createfile(const std::string& local) {
  if (!buffer_) {
    buffer_ = std::make_unique_for_overwrite<char[]>(outputbuffersize);
  }
  return std::make_unique<tdiskfile>(path(local), std::span<char>(buffer_.get(), outputbuffersize));
}

bool tdiskoutput::exists(const std::string& local) {
  return pathexists(path(local));
}

std::unique_ptr<toutputfilebase> tdiskoutput::createahead(const std::string& local,
                                                          std::span<char> buffer, bool& full) {
  tfilehandle file;
  if (tsyserror err = createnewfile(path(local), file)) {
    // Set only on failure, and false when the name is merely taken, so it means something only
    // when no file comes back.
    full = err.kind() == tsyskind::nospace;
    return nullptr;
  }
  return std::make_unique<tdiskfile>(std::move(file), buffer);
}

void tdiskoutput::removeahead(const std::string& local) {
  removefile(path(local));
}

bool tdiskoutput::makeahead(const std::string& local) {
  return pckx::makedirectory(path(local));
}

void tdiskoutput::removeaheaddirectory(const std::string& local) {
  removedirectory(path(local));
}

void tdiskoutput::settleremovals() {
  // A file system may hand the blocks of removed files back only once it has committed the
  // removal; a disk that was full must have them back before the file that failed is retried.
  syncfilesystem(root_.empty() ? "." : root_);
}

} // namespace pckx
