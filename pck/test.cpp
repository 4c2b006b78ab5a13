#include "pck/test.h"

#include "pck/command.h"
#include "pck/diagnostics.h"

void addtestcommand(CLI::App& app, tcommands& commands) {
  auto options = std::make_shared<ttestoptions>();
  CLI::App* sub = app.add_subcommand(
      "test", "Read every entry to its end and report the ones that fail; write nothing");
  sub->add_flag("-q,--quiet", options->quiet, "No progress line and no summary");
  sub->add_option("archive", options->archives, "The PCK archives")->required();
  commands.add(sub, [options] { return runtest(*options); });
}

int runtest(const ttestoptions& options) {
  diagnose("test", "not built yet: " + options.archives.front());
  return exittrouble;
}
