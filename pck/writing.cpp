#include "pck/writing.h"

#include <memory>

#include "creation/checks.h"
#include "creation/writeandverify.h"
#include "pck/carry.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/interrupt.h"
#include "pck/progress.h"

using namespace pckx;

namespace {

// What the progress line has shown so far.
struct tshown {
  int64_t bytes = 0;
  size_t entries = 0;
};

// The writer's options, with its progress reports moving the progress line on.
tpckwriteoptions withprogress(const twriting& how, tprogress& progress, tshown& shown) {
  tpckwriteoptions write = how.write;
  write.progress = [&progress, &how, &shown](int64_t bytes, size_t entriesdone) {
    progress.copied(bytes - shown.bytes);
    shown.bytes = bytes;
    for (; shown.entries < entriesdone; ++shown.entries) {
      progress.entrydone();
      if (how.written) {
        how.written(shown.entries);
      }
    }
  };
  return write;
}

} // namespace

int writeverified(const std::vector<tpckwriteentry>& entries, tpckcontent& content,
                  const std::vector<tcreatefile>& files, const twriting& how) {
  int64_t total = 0;
  for (const tcreatefile& file : files) {
    total += file.size;
  }
  tprogress progress(tprogress::wanted(how.quiet), total, static_cast<int64_t>(files.size()));
  tshown shown;
  tpckwriteoptions write = withprogress(how, progress, shown);
  setactivity(how.archive, "writing it");
  std::unique_ptr<tatomicfile> file;
  try {
    file = std::make_unique<tatomicfile>(how.archive);
  } catch (const esystemerror& error) {
    diagnose(shownname(how.archive), error.error().text());
    return exittrouble;
  }
  try {
    if (how.opened) {
      how.opened(*file);
    }
    if (std::string wrong = writeandverify(*file, entries, content, files, write,
                                           [&progress] { progress.clear(); });
        !wrong.empty()) {
      return refusewrite({{how.archive, wrong}}, how.archive);
    }
    if (how.release) {
      how.release();
    }
    file->commit();
  } catch (const epckwrite& error) {
    progress.clear();
    const std::string& path = files[error.finding.index].path;
    if (error.finding.problem == tpckproblem::changed) {
      diagnose(shownname(path), std::string(error.what()) + "; nothing written");
      return exitfailed;
    }
    return refusewrite({{path, error.what()}}, how.archive);
  } catch (const tpckerror& error) {
    progress.clear();
    diagnose(shownname(how.archive),
             "cannot be rewritten: " + error.reason() + "; nothing written");
    return exitfailed;
  } catch (const esystemerror& error) {
    progress.clear();
    diagnose(shownname(error.path()), error.error().text() + "; nothing written");
    return exitfailed;
  }
  return exitdone;
}
