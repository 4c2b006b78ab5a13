/*
 * Makes the new archive in a temporary file, has it verified, lets the old archive go and only
 * then commits. A return or an exception before the commit leaves the old file in place, as the
 * tatomicfile is destroyed uncommitted. Refusals end in refusewrite, a changed source or a later
 * system failure in exitfailed.
 */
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

// The writer's options, telling written of each entry once it is written (create -v).
tpckwriteoptions withwritten(const twriting& how, size_t& told) {
  tpckwriteoptions write = how.write;
  if (how.written) {
    // Holds references to how and told, so both must outlive the write. One call may report
    // several entries: with told at 2 and entriesdone at 5, written gets 2, 3 and 4.
    write.progress = [&how, &told](int64_t, size_t entriesdone) {
      for (; told < entriesdone; ++told) {
        how.written(told);
      }
    };
  }
  return write;
}

} // namespace

int writeverified(const std::vector<tpckwriteentry>& entries, tpckcontent& content,
                  const std::vector<tcreatefile>& files, const twriting& how) {
  tprogressline progress(tprogressline::wanted(how.quiet));
  size_t told = 0;
  tpckwriteoptions write = withwritten(how, told);
  setactivity(how.archive, "writing it");
  std::unique_ptr<tatomicfile> file;
  try {
    // In a try of its own, so that failing to create the file gives exittrouble rather than the
    // exitfailed of later system errors.
    file = std::make_unique<tatomicfile>(how.archive);
  } catch (const esystemerror& error) {
    diagnose(shownname(how.archive), error.error().text());
    return exittrouble;
  }
  try {
    if (how.opened) {
      how.opened(*file);
    }
    if (std::string wrong = writeandverify(
            *file, entries, content, files, write, [&progress] { progress.clear(); },
            progress.function());
        !wrong.empty()) {
      return refusewrite({{how.archive, wrong}}, how.archive);
    }
    if (how.release) {
      how.release();
    }
    file->commit();
  } catch (const epckwrite& error) {
    progress.clear();
    // The finding's index is used on files, so files must list the entries in the same order.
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
