// pck: lists, tests, extracts, creates and mounts PCK archives. Each command adds itself to the
// command line through the function listed in `commands` below.
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "extraction/shown.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/interrupt.h"
#include "pck/version.h"
#include "platform/exceptions.h"
#include "platform/program.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// One line per command; a new command adds its function here. The Windows build has no mount
// and convert yet, and its help lists only what it has.
#ifdef _WIN32
constexpr taddcommand commands[] = {
    addlistcommand,   addtestcommand,   addextractcommand, addcreatecommand, addcatcommand,
    addupdatecommand, adddeletecommand, adddiffcommand,    addhashcommand,   addservecommand,
};
constexpr bool hasmount = false;
const char* const summary = "pck: list, test, extract, create and serve PCK archives.";
#else
constexpr taddcommand commands[] = {
    addlistcommand,    addtestcommand,  addextractcommand, addcreatecommand,
    addcatcommand,     addmountcommand, addupdatecommand,  adddeletecommand,
    addconvertcommand, adddiffcommand,  addhashcommand,    addservecommand,
};
constexpr bool hasmount = true;
const char* const summary = "pck: list, test, extract, create, mount and serve PCK archives.";
#endif

const char* const footer =
    R"(Exit codes:
  0  everything done
  1  some entries failed or were refused, or a pattern matched no entry
  2  usage error, or an archive that cannot be opened or is not a PCK archive
     (create: paths that stand in the way)
)"
#ifdef _WIN32
    R"(  130  stopped by Ctrl+C, Ctrl+Break or closing the console; nothing half written
)"
#else
    R"(  128+N  ended by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP); nothing half written
)"
#endif
    R"(
An archive whose name begins with "-" follows "--": pck list -- -dash.pck

Examples:
  pck list --long game.pck
  pck test game.pck patch.pck
  pck extract -C out game.pck 'textures/*.dds' sounds)"
#ifndef _WIN32
    R"(
  pck mount game.pck /mnt/game)"
#endif
    R"(
  pck serve --open game.pck)";

// "list, test, ... and unmount", in the order of --help.
std::string commandnames(const CLI::App& app) {
  std::vector<const CLI::App*> subs = app.get_subcommands([](const CLI::App*) { return true; });
  std::string names;
  for (size_t i = 0; i < subs.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == subs.size() ? " and " : ", ") + subs[i]->get_name();
  }
  return names;
}

int parseerror(const CLI::App& app, const std::vector<std::string>& words,
               const CLI::ParseError& error) {
  // The first word that is no option names the command; CLI11 would only say that one is missing.
  const char* first = words.empty() ? nullptr : words.front().c_str();
  if (first && first[0] != '-' &&
      app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == first; }).empty()) {
    diagnose(shownpath(first), "unknown command; the commands are " + commandnames(app));
  } else {
    diagnose(error.what());
  }
  stdstreams::err("Try 'pck --help' for more information.\n");
  return exittrouble;
}

} // namespace

int main(int argc, char** argv) {
  startdiagnostics();
  CLI::App app(summary, "pck");
  app.footer(footer);
  app.set_version_flag("--version", std::string("pck ") + pckversion, "Print the version and exit");
  app.require_subcommand(1);
  tcommands chosen;
  for (taddcommand add : commands) {
    add(app, chosen);
  }
  // The words in UTF-8 (on Windows from the system's wide command line, not argv's code page).
  std::vector<std::string> words = programarguments(argc, argv);
  static char name[] = "pck";
  std::vector<char*> pointers = {argc > 0 ? argv[0] : name};
  for (std::string& word : words) {
    pointers.push_back(word.data());
  }
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::Success& done) {
    return app.exit(done); // --help and --version, on standard output
  } catch (const CLI::ParseError& error) {
    return parseerror(app, words, error);
  }
  // Parsing starts no thread, so the watch is still the first. A mount is left to libfuse, which
  // takes these signals itself to unmount and goes on in a child process of its own; serve
  // watches them itself, to stop serving and end with 0.
  std::unique_ptr<tsignalwatch> signals;
  bool watchesitself = app.got_subcommand("serve") ||
                       (hasmount && (app.got_subcommand("mount") || app.got_subcommand("unmount")));
  if (!watchesitself) {
    signals = watchsignals();
  }
  try {
    int code = (*chosen.chosen())();
    stdstreams::flushout();
    if (signals) {
      signals->finish(); // a signal from now on finds the run over, and its result told
    }
    return code;
  } catch (const EInOutError& error) {
    diagnose("standard output", error.reason());
  } catch (const std::bad_alloc&) {
    diagnose("out of memory");
  }
  return exittrouble;
}
