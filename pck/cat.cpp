/*
 * Writes entries to standard output, one after another, and tells failures on standard error.
 * runcat turns each path into its selected entries and writeentries copies them in the order it is
 * given; it first gathers the indices to be read, so that tentryreading has them all before the
 * first is opened. A failing entry does not stop the others: it is counted, and a failure or an
 * unmatched path makes the exit code 1.
 */
#include "pck/cat.h"

#include <cstdlib>

#include "extraction/entryreading.h"
#include "extraction/selection.h"
#include "extraction/shown.h"
#include "pck/diagnostics.h"
#include "pck/unmatched.h"
#include "platform/exceptions.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// Bytes asked of a reader per read.
constexpr size_t catblocksize = 256 * 1024;

// Exit code of a program that standard output's reader has left.
constexpr int exitbrokenpipe = 128 + 13;

// Copies one entry to standard output; the reason it failed, or "".
std::string writeentry(const tpckarchive& archive, int32_t index, tentryreading& reading) {
  std::string reason;
  std::unique_ptr<tentryreader> reader = reading.open(index, reason);
  if (!reader) {
    return reason;
  }
  std::string block(catblocksize, '\0');
  int64_t total = 0;
  try {
    while (size_t got = reader->read(block.data(), block.size())) {
      stdstreams::out(std::string_view(block.data(), got));
      total += static_cast<int64_t>(got);
    }
  } catch (const tpckerror& error) {
    return error.reason();
  }
  // Data that end early without an error are caught here: 600 bytes read of a size of 1000 is
  // truncated. The bytes already written stay written.
  return total < archive.entries()[static_cast<size_t>(index)].size ? "truncated" : "";
}

} // namespace

int64_t writeentries(const tarchive& archive, const std::vector<const tplaced*>& places) {
  std::vector<int32_t> order;
  for (const tplaced* place : places) {
    if (!place->refusal) {
      order.push_back(place->index);
    }
  }
  tentryreading reading(archive.pck(), order);
  int64_t failures = 0;
  try {
    for (const tplaced* place : places) {
      std::string reason =
          place->refusal ? place->refusal : writeentry(archive.pck(), place->index, reading);
      if (!reason.empty()) {
        // What was read of the entry goes out before the message about it.
        stdstreams::flushout();
        diagnose(shownpath(archive.path()) + ": " + shownpath(place->local), reason);
        ++failures;
      }
    }
    stdstreams::flushout();
  } catch (const EInOutError& error) {
    if (error.syserror().kind() == tsyskind::brokenpipe) {
      // _Exit skips exit handlers and destructors, so none of them tries to write to the closed
      // pipe again; the code is 128 + 13 = 141.
      std::_Exit(exitbrokenpipe);
    }
    throw;
  }
  return failures;
}

void addcatcommand(CLI::App& app, tcommands& commands) {
  // Shared with the run's lambda: the parser fills the options after this function has returned,
  // so they must live on until then.
  auto options = std::make_shared<tcatoptions>();
  CLI::App* sub = app.add_subcommand(
      "cat", "Write the data of the named entries to standard output, in the order given");
  addreadoptions(sub, options->read);
  sub->add_option("ARCHIVE", options->archive, "The PCK archive (- for standard input)")
      ->required()
      ->option_text(" ");
  sub->add_option("PATH", options->paths,
                  "Entries by path or pattern (*, ?, [...]; a directory selects all below it)")
      ->required()
      ->option_text(" ");
  sub->footer("Damaged data: what was decoded before the damage is written, then a message on "
              "standard error.\n\nExamples:\n"
              "  pck cat game.pck config/settings.ini\n"
              "  pck cat game.pck 'text/*.txt' | grep -i dragon");
  commands.add(sub, [options] { return runcat(*options); });
}

int runcat(const tcatoptions& options) {
  std::unique_ptr<tarchive> archive = tarchive::open(options.archive, options.read.nameencoding);
  if (!archive) {
    return exittrouble;
  }
  std::vector<tplaced> order = extractionorder(archive->pck());
  std::vector<const tplaced*> places;
  bool unmatched = false;
  // Each path in the order given, each with the entries it selects in extraction's order.
  for (const std::string& path : options.paths) {
    // One selection per path, so an entry that two paths select is written twice.
    tselection selection({path}, options.read.excludes);
    std::vector<const tplaced*> selected = selectedfiles(order, selection);
    places.insert(places.end(), selected.begin(), selected.end());
    // The call stands first, or once unmatched is true the later paths would go unreported.
    unmatched = reportunmatched(selection) || unmatched;
  }
  int64_t failures = writeentries(*archive, places);
  return failures == 0 && !unmatched ? exitdone : exitfailed;
}
