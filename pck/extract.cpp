#include "pck/extract.h"

#include <unordered_set>

#include "extraction/output.h"
#include "pck/archive.h"
#include "pck/cat.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/extractoutput.h"
#include "pck/progress.h"
#include "pck/reading.h"
#include "pck/selection.h"
#include "pck/shown.h"
#include "pck/table.h"
#include "pck/totals.h"
#include "platform/exceptions.h"
#include "platform/pathinfo.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// Raised to end the extraction once the output can take nothing more.
struct tstop {};

// Unpacks the selected entries through the output side, in extraction's order. Each failing
// entry is reported on standard error and counted, and the extraction goes on with the next one,
// but for a full disk, on which every later file would fail the same way.
class textractor {
public:
  textractor(const tpckarchive& archive, toutputside& output, const textractoptions& options,
             tprogress& progress, tentryreading& reading)
      : archive_(archive), output_(output), options_(options),
        selection_(options.patterns, options.read.excludes), progress_(progress),
        reading_(reading) {}

  void take(const tplaced& place) {
    std::string local(place.local);
    if (!selection_.selects(local, place.isdir())) {
      return;
    }
    if (place.isdir()) {
      makedirectory(local);
      return;
    }
    if (place.refusal) {
      failed(local, place.refusal);
    } else if (options_.keepexisting && output_.exists(local)) {
      ++kept_;
    } else {
      extract(place.index, local);
    }
    progress_.entrydone();
  }

  int64_t failures() const { return failures_; }
  int64_t extracted() const { return extracted_; }
  int64_t kept() const { return kept_; }
  const tselection& selection() const { return selection_; }

private:
  void extract(int32_t index, const std::string& local) {
    if (!selection_.all()) {
      makeparents(local);
    }
    std::string reason;
    try {
      // The file is made only once its entry can be read.
      if (std::unique_ptr<tentryreader> reader = reading_.open(index, reason)) {
        std::unique_ptr<toutputfilebase> out = output_.createfile(local);
        reason = reading_.copy(index, *reader, out.get(), &progress_);
      }
    } catch (const EInOutError& error) {
      failed(local, error.reason()); // in the system's words
      if (error.code() == ioerrordiskfull) {
        throw tstop();
      }
      return;
    } catch (const Exception& error) {
      failed(local, error.message());
      return;
    }
    if (!reason.empty()) {
      failed(local, reason);
      return;
    }
    ++extracted_; // --verbose printed its path as the file was put in place
  }

  void makedirectory(const std::string& local) {
    if (made_.insert(local).second) {
      output_.makedirectory(local);
    }
  }

  // With patterns, a selected file may lie in a directory that was not selected itself.
  void makeparents(const std::string& local) {
    for (size_t slash = local.find('/'); slash != std::string::npos;
         slash = local.find('/', slash + 1)) {
      makedirectory(local.substr(0, slash));
    }
  }

  void failed(const std::string& local, const std::string& reason) {
    ++failures_;
    diagnose(shownpath(local), reason);
  }

  const tpckarchive& archive_;
  toutputside& output_;
  const textractoptions& options_;
  tselection selection_;
  tprogress& progress_;
  tentryreading& reading_;
  std::unordered_set<std::string> made_;
  int64_t failures_ = 0, extracted_ = 0, kept_ = 0;
};

// The summary on standard error: what was unpacked where, what was kept, what failed.
void summarize(const textractor& extractor, const textractoptions& options) {
  std::string text = std::to_string(extractor.extracted()) + " files extracted";
  if (!options.directory.empty()) {
    text += " to " + shownpath(options.directory);
  }
  if (extractor.kept() > 0) {
    text += ", " + std::to_string(extractor.kept()) + " kept";
  }
  if (extractor.failures() > 0) {
    text += ", " + std::to_string(extractor.failures()) + " failed";
  }
  diagnose(shownpath(options.archive), text);
}

// The entries read ahead: every one extraction writes, when no pattern narrows the selection.
std::vector<int32_t> readahead(const std::vector<tplaced>& order, const tselection& selection,
                               bool all) {
  std::vector<int32_t> indexes;
  for (const tplaced& place : order) {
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
  std::vector<const tplaced*> places = selectedfiles(order, selection);
  bool unmatched = reportunmatched(selection);
  if (options.verbose) {
    reportunusedexcludes(selection);
  }
  return writeentries(archive, places) == 0 && !unmatched ? exitdone : exitfailed;
}

} // namespace

void addextractcommand(CLI::App& app, tcommands& commands) {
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
  if (options.tostdout) {
    return extracttostdout(*archive, order, options);
  }
  std::unique_ptr<tsafeoutput> disk = openextractoutput(options);
  if (!disk) {
    return exittrouble;
  }
  tsafeoutput& output = *disk;
  tselection selection(options.patterns, options.read.excludes);
  bool showprogress = tprogress::wanted(options.quiet);
  tworkahead work = showprogress ? workahead(archive->pck(), order, selection) : tworkahead{};
  tprogress progress(showprogress, work.bytes, work.files);
  // Files ahead are converted on the other core only when every file is read.
  tentryreading reading(archive->pck(), readahead(order, selection, options.patterns.empty()));
  textractor extractor(archive->pck(), output, options, progress, reading);
  try {
    for (const tplaced& place : order) {
      extractor.take(place);
    }
  } catch (const tstop&) {
    diagnose(shownpath(options.archive), "stopped: the disk is full");
  }
  progress.clear();
  flushverbose(); // the paths written come before the summary
  bool unmatched = reportunmatched(extractor.selection());
  if (options.verbose) {
    reportunusedexcludes(extractor.selection());
  }
  if (!options.quiet) {
    summarize(extractor, options);
  }
  return extractor.failures() == 0 && !unmatched ? exitdone : exitfailed;
}
