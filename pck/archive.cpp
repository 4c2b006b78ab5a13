#include "pck/archive.h"

#include "pck/diagnostics.h"
#include "pck/shown.h"
#include "platform/codepage.h"
#include "platform/pathinfo.h"

using namespace pckx;

std::unique_ptr<tarchive> tarchive::open(const std::string& path) {
  std::string shown = shownpath(path);
  if (isdirectorypath(path)) {
    diagnose(shown, "is a directory");
    return nullptr;
  }
  std::unique_ptr<tarchive> archive(new tarchive);
  archive->path_ = path;
  archive->stream_ = treadfilestream::open(path);
  if (!archive->stream_) {
    diagnose(shown, pathexists(path) ? "cannot be opened" : "no such file");
    return nullptr;
  }
  archive->pck_ = std::make_unique<tdiraccesspckf>();
  archive->pck_->name = ansitowide(path);
  archive->pck_->stream = archive->stream_.get();
  try {
    if (!archive->pck_->init()) {
      diagnose(shown, "not a PCK archive");
      return nullptr;
    }
    archive->pck_->ensureloaded();
  } catch (const Exception& error) {
    diagnose(shown, libraryreason(error));
    return nullptr;
  }
  return archive;
}

tarchive::~tarchive() {
  pck_.reset();
}
