#include "pck/archive.h"

#include "pck/diagnostics.h"
#include "pck/shown.h"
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
  try {
    archive->pck_ = tpckarchive::open(path);
  } catch (const tpckerror& error) {
    if (error.kind() == terrorkind::io) {
      diagnose(shown, pathexists(path) ? "cannot be opened" : "no such file");
    } else {
      diagnose(shown, error.reason());
    }
    return nullptr;
  }
  return archive;
}
