#include "pck/test.h"

#include "extraction/extractdir.h"
#include "extraction/walk.h"
#include "pck/archive.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/progress.h"
#include "pck/shown.h"
#include "pck/totals.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// Reads every file to its end, as extraction in simulation would, and goes on past each one
// that fails: a line "ARCHIVE: PATH: reason" for it on standard output.
class ttester : public twalkvisitor {
public:
  ttester(tarchive& archive, tprogress& progress, tprefetcher* ahead)
      : archive_(archive), progress_(progress), ahead_(ahead) {}

  void refused(const twalkentry& entry, tfailure why) override {
    ++entries_;
    failed(entry, failuretext(why));
  }

  void directory(const twalkentry&) override {}

  void file(const twalkentry& entry) override {
    ++entries_;
    std::string reason;
    try {
      if (const char* failure = extractfile(archive_.pck(), entry, nullptr, &progress_, ahead_)) {
        reason = failure;
      }
    } catch (const Exception& error) {
      reason = libraryreason(error);
    }
    if (!reason.empty()) {
      failed(entry, reason);
    }
    progress_.entrydone();
  }

  int64_t entries() const { return entries_; }
  int64_t failures() const { return failures_; }

private:
  void failed(const twalkentry& entry, const std::string& reason) {
    ++failures_;
    progress_.clear();
    stdstreams::out(shownpath(archive_.path()) + ": " + shownpath(entry.local) + ": " + reason +
                    "\n");
    stdstreams::flushout();
  }

  tarchive& archive_;
  tprogress& progress_;
  tprefetcher* ahead_;  // converts the files ahead on the other core, if any
  int64_t entries_ = 0; // files and refused entries
  int64_t failures_ = 0;
};

// Tests one archive; its exit code.
int testarchive(const std::string& path, bool quiet) {
  std::unique_ptr<tarchive> archive = tarchive::open(path);
  if (!archive) {
    return exittrouble;
  }
  bool showprogress = tprogress::wanted(quiet);
  tworkahead work = showprogress ? workahead(archive->pck(), tselection({})) : tworkahead{};
  tprogress progress(showprogress, work.bytes, work.files);
  std::unique_ptr<tprefetcher> ahead = walkprefetcher(archive->pck(), defaultwalkthreads());
  ttester tester(*archive, progress, ahead.get());
  walkarchive(archive->pck(), u"", tester);
  progress.clear();
  if (!quiet) {
    std::string summary = shownpath(path) + ": " + std::to_string(tester.entries()) + " entries, ";
    summary += tester.failures() == 0 ? "all OK" : std::to_string(tester.failures()) + " failed";
    stdstreams::out(summary + "\n");
  }
  return tester.failures() == 0 ? exitdone : exitfailed;
}

} // namespace

void addtestcommand(CLI::App& app, tcommands& commands) {
  auto options = std::make_shared<ttestoptions>();
  CLI::App* sub = app.add_subcommand(
      "test", "Read every entry to its end, going on past damaged ones, and write nothing");
  sub->add_flag("-q,--quiet", options->quiet, "No progress line and no summary lines");
  sub->add_option("ARCHIVE", options->archives, "The PCK archives")->required()->option_text(" ");
  sub->footer("Prints a line per failing entry (ARCHIVE: PATH: reason) and one summary line per "
              "archive.\n\nExamples:\n"
              "  pck test game.pck\n"
              "  pck test -q *.pck || echo damaged");
  commands.add(sub, [options] { return runtest(*options); });
}

int runtest(const ttestoptions& options) {
  int code = exitdone;
  for (const std::string& path : options.archives) {
    code = std::max(code, testarchive(path, options.quiet));
  }
  return code;
}
