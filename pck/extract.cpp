/*
 * Declares the extract command and runs it. Parsed options reach runextract, which opens the
 * archive, puts its entries in extraction's order and then either sends the selected files' data
 * to standard output or unpacks below a directory. In the second case a textractchoice carries
 * selection, progress and read-ahead into extractentries, which tells each failure through the
 * report. Paths printed by --verbose are flushed before unmatched patterns and the summary are
 * told.
 */
#include "pck/extract.h"

#include "extraction/extractentries.h"
#include "extraction/output.h"
#include "extraction/placement.h"
#include "extraction/selection.h"
#include "extraction/shown.h"
#include "pck/archive.h"
#include "pck/cat.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/extractoutput.h"
#include "pck/progress.h"
#include "pck/totals.h"
#include "pck/unmatched.h"
#include "platform/exceptions.h"
#include "platform/pathinfo.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// Each failing entry on standard error.
class textractreport : public tentryreport {
public:
  // Tells the failure and keeps no count: the summary and the exit code take theirs from the
  // textracted that extractentries returns.
  void failed(const tplaced& place, const std::string& reason) override {
    diagnose(shownpath(place.local), reason);
  }
};

// The summary on standard error: what was unpacked where, what was kept, what failed.
void summarize(const textracted& done, const textractoptions& options) {
  // Kept and failed counts appear only when above zero: 12 files extracted into out, 1 kept and
  // none failed give "12 files extracted to out, 1 kept".
  std::string text = std::to_string(done.extracted) + " files extracted";
  if (!options.directory.empty()) {
    text += " to " + shownpath(options.directory);
  }
  if (done.kept > 0) {
    text += ", " + std::to_string(done.kept) + " kept";
  }
  if (done.failures > 0) {
    text += ", " + std::to_string(done.failures) + " failed";
  }
  diagnose(shownpath(options.archive), text);
}

// The entries read ahead: every one extraction writes, when no pattern narrows the selection.
std::vector<int32_t> readahead(const std::vector<tplaced>& order, const tselection& selection,
                               bool all) {
  std::vector<int32_t> indexes;
  for (const tplaced& place : order) {
    // Excludes may still drop a file when no pattern is given, so the selection is asked all the
    // same. With patterns, all is false and the list stays empty.
    if (all && !place.isdir() && !place.refusal &&
        selection.selectsanywhere(std::string(place.local))) {
      indexes.push_back(place.index);
    }
  }
  return indexes;
}

// extract --to-stdout: the selected entries' data to standard output, in extraction's order.
int extracttostdout(const tarchive& archive, const std::vector<tplaced>& order,
                    const textractoptions& options) {
  tselection selection(options.patterns, options.read.excludes);
  // The places point into order, which must outlive the writing. The selection has to see the
  // entries before its unmatched patterns can be reported.
  std::vector<const tplaced*> places = selectedfiles(order, selection);
  bool unmatched = reportunmatched(selection);
  if (options.verbose) {
    reportunusedexcludes(selection);
  }
  // writeentries stands left of && so that the matched entries are written even when some pattern
  // matched nothing; the exit code still tells of it.
  return writeentries(archive, places) == 0 && !unmatched ? exitdone : exitfailed;
}

} // namespace

void addextractcommand(CLI::App& app, tcommands& commands) {
  // CLI11 writes into these fields while parsing, after this function has returned; the lambda's
  // copy of the pointer keeps them alive until then.
  auto options = std::make_shared<textractoptions>();
  CLI::App* sub = app.add_subcommand("extract", "Unpack an archive, or the entries matching "
                                                "patterns, below a directory");
  sub->add_option("-C,--directory", options->directory,
                  "Unpack below DIR (made when missing) instead of the current directory")
      ->option_text("DIR");
  sub->add_flag("-k,--keep-existing", options->keepexisting,
                "Never replace anything that is already there");
  sub->add_flag("-q,--quiet", options->quiet, "No progress line and no summary");
  sub->add_flag("-v,--verbose", options->verbose,
                "Print each path on standard output once its file is complete");
  sub->add_flag("-O,--to-stdout", options->tostdout,
                "Write the selected entries' data to standard output instead of files");
  sub->add_option("--strip-components", options->strip,
                  "Drop the first N components of each path; entries with no more are skipped")
      ->option_text("N")
      ->check(CLI::NonNegativeNumber);
  addreadoptions(sub, options->read);
  addarchiveandpatterns(sub, options->archive, options->patterns);
  sub->footer("Nothing is ever written outside DIR, whatever stands in it; unsafe and over-long "
              "paths are refused, and so are repeated names (the first entry of a name is "
              "written), a file where other entries need a directory and negative sizes. No file "
              "stands half written under its name, also when a signal ends the run.\n\n"
              "Examples:\n"
              "  pck extract game.pck\n"
              "  pck extract -C out -k game.pck 'textures/*.dds' sounds");
  commands.add(sub, [options] { return runextract(*options); });
}

int runextract(const textractoptions& options) {
  std::unique_ptr<tarchive> archive = tarchive::open(options.archive, options.read.nameencoding);
  if (!archive) {
    return exittrouble;
  }
  std::vector<tplaced> order = extractionorder(archive->pck(), options.strip);
  // Taken before openextractoutput, so that --to-stdout makes no directory.
  if (options.tostdout) {
    return extracttostdout(*archive, order, options);
  }
  std::unique_ptr<tsafeoutput> disk = openextractoutput(options);
  if (!disk) {
    return exittrouble;
  }
  tsafeoutput& output = *disk;
  tselection selection(options.patterns, options.read.excludes);
  bool showprogress = tprogressline::wanted(options.quiet);
  // The work ahead is counted only for the progress line; without one the totals come from an
  // empty tworkahead.
  tworkahead work = showprogress ? workahead(archive->pck(), order, selection) : tworkahead{};
  tprogressline progress(showprogress);
  textractchoice choice;
  choice.progress = progress.function();
  choice.totals = work.counts();
  // Files ahead are converted on the other core only when every file is read.
  choice.ahead = readahead(order, selection, options.patterns.empty());
  // A selection of its own for the walk: the reports below draw on what extractentries asked,
  // apart from the questions of counting and reading ahead. The lambda holds it by reference, so
  // it must live until extractentries returns.
  tselection chosen(options.patterns, options.read.excludes);
  choice.selected = [&chosen](const tplaced& place) {
    return chosen.selects(std::string(place.local), place.isdir());
  };
  // A narrowed selection can take a file without the directory entries above it.
  choice.makeparents = !chosen.all();
  choice.keepexisting = options.keepexisting;
  choice.stopwhenfull = true;
  textractreport report;
  textracted done = extractentries(archive->pck(), order, output, choice, report);
  if (done.full) {
    diagnose(shownpath(options.archive), "stopped: the disk is full");
  }
  progress.clear();
  flushverbose(); // the paths written come before the summary
  bool unmatched = reportunmatched(chosen);
  if (options.verbose) {
    reportunusedexcludes(chosen);
  }
  if (!options.quiet) {
    summarize(done, options);
  }
  return done.failures == 0 && !unmatched ? exitdone : exitfailed;
}
