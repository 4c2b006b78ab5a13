#include "pck/extract.h"

#include "pck/command.h"
#include "pck/diagnostics.h"

void addextractcommand(CLI::App& app, tcommands& commands) {
  auto options = std::make_shared<textractoptions>();
  CLI::App* sub = app.add_subcommand("extract", "Unpack an archive, or the entries matching "
                                                "patterns, below a directory");
  sub->add_option("-C,--directory", options->directory,
                  "Unpack below DIR (made when missing) instead of the current directory");
  sub->add_flag("-k,--keep-existing", options->keepexisting,
                "Never overwrite a file that is already there");
  sub->add_flag("-q,--quiet", options->quiet, "No progress line and no summary");
  sub->add_flag("-v,--verbose", options->verbose, "Print each path written on standard output");
  sub->add_option("archive", options->archive, "The PCK archive")->required();
  sub->add_option("pattern", options->patterns,
                  "Only entries matching one of these (*, ?, [...]; a directory selects all "
                  "below it)");
  commands.add(sub, [options] { return runextract(*options); });
}

int runextract(const textractoptions& options) {
  diagnose("extract", "not built yet: " + options.archive);
  return exittrouble;
}
