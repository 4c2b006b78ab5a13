/*
 * Provides the test command, which reads the chosen entries of each archive and reports the
 * damaged or refused ones. addtestcommand binds the command line to a ttestoptions, and the
 * registered action passes it to runtest, which calls testarchive for one archive after another.
 * There the entries are placed as for extraction, filtered by the excludes and read by
 * testentries, which reports failures through ttestreport. The worst exit code of all archives is
 * returned.
 */
#include "pck/test.h"

#include "extraction/placement.h"
#include "extraction/selection.h"
#include "extraction/shown.h"
#include "extraction/testentries.h"
#include "pck/archive.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/progress.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// Each failing entry as a line on standard output, the progress line cleared first.
class ttestreport : public tentryreport {
public:
  ttestreport(const std::string& archive, tprogressline& progress)
      : archive_(archive), progress_(progress) {}
  void failed(const tplaced& place, const std::string& reason) override {
    progress_.clear();
    stdstreams::out(shownpath(archive_) + ": " + shownpath(place.local) + ": " + reason + "\n");
    // Flushed for each failure, so that it shows while the remaining entries are still being read.
    stdstreams::flushout();
  }

private:
  const std::string& archive_;
  tprogressline& progress_;
};

// Tests one archive: every entry read to its end in extraction's order, as extraction in
// simulation would, going on past each one that fails, with a line "ARCHIVE: PATH: reason" for
// it on standard output. Its exit code.
int testarchive(const std::string& path, const ttestoptions& options) {
  const bool quiet = options.quiet;
  std::unique_ptr<tarchive> archive = tarchive::open(path, options.read.nameencoding);
  if (!archive) {
    return exittrouble;
  }
  std::vector<tplaced> order = extractionorder(archive->pck());
  // No patterns, only excludes: what is not excluded gets tested.
  tselection selection({}, options.read.excludes);
  std::vector<const tplaced*> places = selectedfiles(order, selection);
  tprogressline progress(tprogressline::wanted(quiet));
  ttestreport report(archive->path(), progress);
  // Counts the selected files only, so excluded entries are missing from the summary's total,
  // while refused ones stay in it and fail.
  const auto entries = static_cast<int64_t>(places.size());
  int64_t failures = testentries(archive->pck(), places, report, progress.function());
  progress.clear();
  if (!quiet) {
    std::string summary = shownpath(path) + ": " + std::to_string(entries) + " entries, ";
    summary += failures == 0 ? "all OK" : std::to_string(failures) + " failed";
    stdstreams::out(summary + "\n");
  }
  return failures == 0 ? exitdone : exitfailed;
}

} // namespace

void addtestcommand(CLI::App& app, tcommands& commands) {
  // Shared because parsing fills the options after this function has returned; the action's copy
  // of the pointer keeps them alive until it runs.
  auto options = std::make_shared<ttestoptions>();
  CLI::App* sub = app.add_subcommand(
      "test", "Read every entry to its end, going on past damaged ones, and write nothing");
  sub->add_flag("-q,--quiet", options->quiet, "No progress line and no summary lines");
  addreadoptions(sub, options->read);
  sub->add_option("ARCHIVE", options->archives, "The PCK archives")->required()->option_text(" ");
  sub->footer("Prints a line per failing entry (ARCHIVE: PATH: reason) and one summary line per "
              "archive. Entries that extraction refuses (unsafe or over-long paths, repeated "
              "names, a file where a directory is needed, negative sizes) fail too.\n\nExamples:\n"
              "  pck test game.pck\n"
              "  pck test -q *.pck || echo damaged");
  commands.add(sub, [options] { return runtest(*options); });
}

int runtest(const ttestoptions& options) {
  int code = exitdone;
  for (const std::string& path : options.archives) {
    // An archive that fails or cannot be opened does not stop the loop. Taking the maximum relies
    // on the exit codes being numbered by severity, with exitdone lowest.
    code = std::max(code, testarchive(path, options));
  }
  return code;
}
