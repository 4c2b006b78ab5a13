#include "pck/list.h"

#include "pck/command.h"
#include "pck/diagnostics.h"

void addlistcommand(CLI::App& app, tcommands& commands) {
  auto options = std::make_shared<tlistoptions>();
  CLI::App* sub = app.add_subcommand(
      "list", "List the entries an extraction would write, in the order it writes them");
  sub->add_flag("--json", options->json, "Print one JSON document, for scripts");
  sub->add_flag("-l,--long", options->long_,
                "Add size, stored size, method and name encoding per entry");
  sub->add_option("archive", options->archive, "The PCK archive")->required();
  sub->add_option("pattern", options->patterns,
                  "Only entries matching one of these (*, ?, [...]; a directory selects all "
                  "below it)");
  commands.add(sub, [options] { return runlist(*options); });
}

int runlist(const tlistoptions& options) {
  diagnose("list", "not built yet: " + options.archive);
  return exittrouble;
}
