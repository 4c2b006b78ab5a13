// pck: lists, tests and extracts PCK archives. Each command adds itself to the command line
// through the function listed in `commands` below.
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/version.h"
#include "platform/exceptions.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// One line per command; a new command adds its function here.
constexpr taddcommand commands[] = {
    addlistcommand,
    addtestcommand,
    addextractcommand,
    addcreatecommand,
    addcatcommand,
    addmountcommand,
    addupdatecommand,
    adddeletecommand,
    addconvertcommand,
};

const char* const footer = R"(Exit codes:
  0  everything done
  1  some entries failed or were refused, or a pattern matched no entry
  2  usage error, or an archive that cannot be opened or is not a PCK archive

Examples:
  pck list --long game.pck
  pck test game.pck patch.pck
  pck extract -C out game.pck 'textures/*.dds' sounds
  pck mount game.pck /mnt/game)";

int parseerror(const CLI::ParseError& error) {
  diagnose(error.what());
  stdstreams::err("Try 'pck --help' for more information.\n");
  return exittrouble;
}

} // namespace

int main(int argc, char** argv) {
  startdiagnostics();
  CLI::App app("pck: list, test, extract, create and mount PCK archives.", "pck");
  app.footer(footer);
  app.set_version_flag("--version", std::string("pck ") + pckversion, "Print the version and exit");
  app.require_subcommand(1);
  tcommands chosen;
  for (taddcommand add : commands) {
    add(app, chosen);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    return app.exit(done); // --help and --version, on standard output
  } catch (const CLI::ParseError& error) {
    return parseerror(error);
  }
  try {
    int code = (*chosen.chosen())();
    stdstreams::flushout();
    return code;
  } catch (const EInOutError& error) {
    diagnose("standard output", error.message());
  } catch (const std::bad_alloc&) {
    diagnose("out of memory");
  }
  return exittrouble;
}
