/*
 * Reads the selected entries of each archive to find damage, and reports every one that fails. The
 * command's registration fills one options object from the command line, and the run then takes
 * the archives one after the other. For each archive, the extraction order is narrowed by the
 * excludes, the entries without a refusal go to the reader up front, and a loop then collects one
 * result per entry.
 */
#include "pck/test.h"

#include "pck/archive.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/progress.h"
#include "pck/reading.h"
#include "pck/selection.h"
#include "pck/shown.h"
#include "pck/table.h"
#include "pck/totals.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// The entries that are read: those that extraction would write.
std::vector<int32_t> readable(const std::vector<const tplaced*>& places) {
  std::vector<int32_t> indexes;
  for (const tplaced* place : places) {
    if (!place->refusal) {
      indexes.push_back(place->index);
    }
  }
  return indexes;
}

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
  tselection selection({}, options.read.excludes);
  std::vector<const tplaced*> places = selectedfiles(order, selection);
  bool showprogress = tprogress::wanted(quiet);
  // The totals are worked out only when a progress line will show them; otherwise zeros do.
  tworkahead work = showprogress ? workahead(archive->pck(), order, selection) : tworkahead{};
  tprogress progress(showprogress, work.bytes, work.files);
  // The loop below asks for just these indexes, in just this order.
  tentryreading reading(archive->pck(), readable(places), tprefetchuse::check);
  int64_t entries = 0, failures = 0;
  for (const tplaced* at : places) {
    const tplaced& place = *at;
    ++entries;
    // A refused entry fails with its refusal as the reason and is not read; an empty reason means
    // that the entry is good.
    std::string reason = place.refusal ? place.refusal : reading.test(place.index, &progress);
    if (!reason.empty()) {
      ++failures;
      progress.clear();
      stdstreams::out(shownpath(archive->path()) + ": " + shownpath(place.local) + ": " + reason +
                      "\n");
      stdstreams::flushout();
    }
    // Failed and refused entries count as done too, so the line keeps moving towards its total.
    progress.entrydone();
  }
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
  // The callback holds a share of the options, so they outlive this function: parsing fills them
  // in and the run reads them afterwards.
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
    // The highest code wins and the loop does not stop early, so an archive that cannot be opened
    // does not keep the others from being tested.
    code = std::max(code, testarchive(path, options));
  }
  return code;
}
