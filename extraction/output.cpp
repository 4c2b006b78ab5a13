/*
 * Puts extracted files and directories below one root directory; the files take turns with a
 * single buffer that the output object owns.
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
  // Root "out" becomes "out/", so local "a/b" gives "out/a/b"; an empty root stays empty and
  // leaves local paths unchanged.
  if (!root_.empty() && root_.back() != '/') {
    root_ += '/';
  }
}

std::string tdiskoutput::path(const std::string& local) const {
  return root_ + local;
}

void tdiskoutput::makedirectory(const std::string& local) {
  // Qualified because the member hides the free function of the same name: without pckx:: this
  // would call itself endlessly.
  pckx::makedirectory(path(local));
}

std::unique_ptr<toutputfilebase> tdiskoutput::createfile(const std::string& local) {
  // Made once and lent to each file, so two files must not be written at the same time, nor may
  // one outlive this object.
  if (!buffer_) {
    buffer_ = std::make_unique_for_overwrite<char[]>(outputbuffersize);
  }
  return std::make_unique<tdiskfile>(path(local), std::span<char>(buffer_.get(), outputbuffersize));
}

bool tdiskoutput::exists(const std::string& local) {
  return pathexists(path(local));
}

} // namespace pckx
