/*
 * Turns a path into a loaded archive in two steps that open runs back to back. load does the work
 * that can fail and keeps the failure as text, printing nothing; told prints that text, or else
 * moves the archive into the object the caller gets. A null pck is what marks a failure.
 */
#include "pck/archive.h"

#include "extraction/shown.h"
#include "pck/diagnostics.h"
#include "platform/pathinfo.h"
#include "platform/stdinfile.h"

using namespace pckx;

std::unique_ptr<tarchive> tarchive::open(const std::string& path, const std::string& nameencoding) {
  return told(path, load(path, nameencoding));
}

tarchive::tloaded tarchive::load(const std::string& path, const std::string& nameencoding) {
  tloaded loaded;
  std::string file = path;
  if (path == "-") {
    std::string error;
    file = seekablestdin(error);
    if (file.empty()) {
      loaded.failure = "cannot spool standard input: " + error;
      return loaded;
    }
  } else if (isdirectorypath(path)) {
    loaded.failure = "is a directory";
    return loaded;
  }
  try {
    topenoptions options;
    options.nameencoding = nameencoding;
    loaded.pck = tpckarchive::open(file, options);
  } catch (const tpckerror& error) {
    // For other kinds the library's own reason is told; for io the file system is asked instead,
    // first whether the file exists at all, then why it does not open.
    if (error.kind() != terrorkind::io) {
      loaded.failure = error.reason();
    } else if (!pathexists(file)) {
      loaded.failure = "no such file";
    } else {
      // In the system's words where it has them ("open: Permission denied").
      std::string why = openfailure(file);
      loaded.failure = why.empty() ? "cannot be opened" : "open: " + why;
    }
  }
  return loaded;
}

std::unique_ptr<tarchive> tarchive::told(const std::string& path, tloaded loaded) {
  if (!loaded.pck) {
    diagnose(shownpath(path), loaded.failure);
    return nullptr;
  }
  std::unique_ptr<tarchive> archive(new tarchive);
  archive->path_ = path;
  archive->pck_ = std::move(loaded.pck);
  return archive;
}
