#include "pck/extract.h"

#include <unordered_set>

#include "extraction/extractdir.h"
#include "extraction/output.h"
#include "extraction/walk.h"
#include "pck/archive.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/extractoutput.h"
#include "pck/progress.h"
#include "pck/refused.h"
#include "pck/selection.h"
#include "pck/shown.h"
#include "pck/totals.h"
#include "platform/pathinfo.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// Raised to end the walk once the output can take nothing more.
struct tstop {};

// Unpacks the selected entries through the output side. Each failing entry is reported on
// standard error and counted, and the walk goes on with the next one, but for a full disk,
// on which every later file would fail the same way.
class textractor : public twalkvisitor {
public:
  textractor(tdiraccessarchive& archive, toutputside& output, const textractoptions& options,
             tprogress& progress, tprefetcher* ahead)
      : archive_(archive), output_(output), options_(options), selection_(options.patterns),
        progress_(progress), ahead_(ahead) {}

  void refused(const twalkentry& entry, tfailure why) override {
    if (selection_.selects(entry.local, entry.info.isdir)) {
      for (const std::string& name : refusednames(archive_, entry)) {
        ++failures_;
        diagnose(shownpath(name), failuretext(why));
      }
    }
  }

  void directory(const twalkentry& entry) override {
    if (selection_.selects(entry.local, true)) {
      makedirectory(entry.local);
    }
  }

  void file(const twalkentry& entry) override {
    if (!selection_.selects(entry.local, false)) {
      return;
    }
    if (options_.keepexisting && output_.exists(entry.local)) {
      ++kept_;
    } else {
      extract(entry);
    }
    progress_.entrydone();
  }

  int64_t failures() const { return failures_; }
  int64_t extracted() const { return extracted_; }
  int64_t kept() const { return kept_; }
  const tselection& selection() const { return selection_; }

private:
  void extract(const twalkentry& entry) {
    if (!selection_.all()) {
      makeparents(entry.local);
    }
    try {
      if (const char* failure = extractfile(archive_, entry, &output_, &progress_, ahead_)) {
        failed(entry, failure);
        return;
      }
    } catch (const EInOutError& error) {
      failed(entry, libraryreason(error));
      if (error.code() == ioerrordiskfull) {
        throw tstop();
      }
      return;
    } catch (const Exception& error) {
      failed(entry, libraryreason(error));
      return;
    }
    ++extracted_;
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

  void failed(const twalkentry& entry, const std::string& reason) {
    ++failures_;
    diagnose(shownpath(entry.local), reason);
  }

  tdiraccessarchive& archive_;
  toutputside& output_;
  const textractoptions& options_;
  tselection selection_;
  tprogress& progress_;
  tprefetcher* ahead_; // converts the files ahead on the other core, if any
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
  addarchiveandpatterns(sub, options->archive, options->patterns);
  sub->footer("Nothing is ever written outside DIR, whatever stands in it; unsafe and over-long\n"
              "paths are refused. Files are renamed into place when complete, so none stands\n"
              "half written under its name.\n\n"
              "Examples:\n"
              "  pck extract game.pck\n"
              "  pck extract -C out -k game.pck 'textures/*.dds' sounds");
  commands.add(sub, [options] { return runextract(*options); });
}

int runextract(const textractoptions& options) {
  std::unique_ptr<tarchive> archive = tarchive::open(options.archive);
  if (!archive) {
    return exittrouble;
  }
  std::unique_ptr<tsafeoutput> disk = openextractoutput(options);
  if (!disk) {
    return exittrouble;
  }
  tsafeoutput& output = *disk;
  bool showprogress = tprogress::wanted(options.quiet);
  tworkahead work =
      showprogress ? workahead(archive->pck(), tselection(options.patterns)) : tworkahead{};
  tprogress progress(showprogress, work.bytes, work.files);
  // Files ahead are converted on the other core only when every file is read.
  std::unique_ptr<tprefetcher> ahead =
      options.patterns.empty() ? walkprefetcher(archive->pck(), defaultwalkthreads()) : nullptr;
  textractor extractor(archive->pck(), output, options, progress, ahead.get());
  try {
    walkarchive(archive->pck(), u"", extractor);
  } catch (const tstop&) {
    diagnose(shownpath(options.archive), "stopped: the disk is full");
  }
  progress.clear();
  flushverbose(); // the paths written come before the summary
  bool unmatched = reportunmatched(extractor.selection());
  if (!options.quiet) {
    summarize(extractor, options);
  }
  return extractor.failures() == 0 && !unmatched ? exitdone : exitfailed;
}
