#include "pck/archive.h"

#include "extraction/shown.h"
#include "pck/diagnostics.h"
#include "platform/pathinfo.h"
#include "platform/stdinfile.h"

using namespace pckx;

std::unique_ptr<tarchive> tarchive::open(const std::string& path, const std::string& nameencoding) {
  std::string shown = shownpath(path);
  std::string file = path;
  if (path == "-") {
    std::string error;
    file = seekablestdin(error);
    if (file.empty()) {
      diagnose(shown, "cannot spool standard input: " + error);
      return nullptr;
    }
  } else if (isdirectorypath(path)) {
    diagnose(shown, "is a directory");
    return nullptr;
  }
  std::unique_ptr<tarchive> archive(new tarchive);
  archive->path_ = path;
  try {
    topenoptions options;
    options.nameencoding = nameencoding;
    archive->pck_ = tpckarchive::open(file, options);
  } catch (const tpckerror& error) {
    if (error.kind() == terrorkind::io) {
      if (!pathexists(file)) {
        diagnose(shown, "no such file");
      } else {
        // In the system's words where it has them ("open: Permission denied").
        std::string why = openfailure(file);
        diagnose(shown, why.empty() ? "cannot be opened" : "open: " + why);
      }
    } else {
      diagnose(shown, error.reason());
    }
    return nullptr;
  }
  return archive;
}
