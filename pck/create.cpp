/*
 * Registers the create command and turns its options into an archive in one fixed order. The
 * archive's directory and identity are looked up first because the scan needs them. The paths are
 * then scanned, entries are built from the files found, and both lists are checked together. A
 * refusal from the scan or from the checks ends the run before the writing step. The file list and
 * the entry list run in parallel, so the index the writer reports for an entry also finds its
 * file.
 */
#include "pck/create.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "creation/checks.h"
#include "creation/content.h"
#include "creation/scan.h"
#include "extraction/shown.h"
#include "format/writer.h"
#include "pck/carry.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/interrupt.h"
#include "pck/writing.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

const char* const createfooter =
    R"(Names in the archive are the paths relative to the current directory (or
DIR), in byte order. Nothing is written when a name would not come back the
same from the archive: every such path is listed with the reason.

Examples:
  pck create game.pck data
  pck create -C build/out --exclude '*.tmp' patch.pck .)";

// The values go by position, so their order has to follow the fields of tpacking. The layout
// shrinks to a flag: 12 gives true, and 20, the only other value the option accepts, gives false.
// Checking and writing both start from this result, so the checks judge the same settings that are
// written.
tpacking packingof(const tcreateoptions& options) {
  return {options.level, options.store, options.layout == 12, options.threads};
}

// "ARCHIVE: N files, B bytes in R bytes (P%)" on standard error, after the names -v printed.
void summarize(const std::string& archive, size_t files, int64_t bytes) {
  tfilestatus written;
  filestatus(archive, true, written);
  std::string ratio;
  // With nothing but empty files the total is 0, and the ratio is left out instead of dividing by
  // it. An archive of 500 bytes made from 2000 shows " (25.0%)".
  if (bytes > 0) {
    char percent[32];
    std::snprintf(percent, sizeof percent, " (%.1f%%)",
                  100.0 * static_cast<double>(written.size) / static_cast<double>(bytes));
    ratio = percent;
  }
  // The names went to standard output and the summary goes to standard error; without the flush,
  // names still buffered could show up after it.
  stdstreams::flushout();
  diagnose(shownname(archive), std::to_string(files) + (files == 1 ? " file, " : " files, ") +
                                   std::to_string(bytes) + " bytes in " +
                                   std::to_string(written.size) + " bytes" + ratio);
}

// Writes the archive under a temporary name, checks it and renames it into place.
int writearchive(const tcreateoptions& options, const std::vector<tcreatefile>& files,
                 const std::vector<tpckwriteentry>& entries) {
  twriting how;
  how.archive = options.archive;
  how.write = writeoptions(packingof(options));
  how.quiet = options.quiet;
  if (options.verbose) {
    // The callback holds files by reference, which is enough because it is only used while
    // writeverified runs below.
    how.written = [&files](size_t index) {
      stdstreams::out(shownpath(files[index].name) + "\n");
      // On a terminal each name should appear as its file is added; in a pipe or a file the
      // buffering is kept.
      if (stdstreams::outisterminal()) {
        stdstreams::flushout();
      }
    };
  }
  tcreatecontent content(files);
  int code = writeverified(entries, content, files, how);
  // The summary reads the size of the file at the archive's final path, so it has to wait until
  // the write has succeeded.
  if (code == exitdone && !options.quiet) {
    int64_t total = 0;
    for (const tcreatefile& file : files) {
      total += file.size;
    }
    summarize(options.archive, files.size(), total);
  }
  return code;
}

} // namespace

void addcreatecommand(CLI::App& app, tcommands& commands) {
  // The parser stores into these fields after this function has returned, so the options live on
  // the heap and the command's callback shares their ownership.
  auto options = std::make_shared<tcreateoptions>();
  CLI::App* sub = app.add_subcommand(
      "create", "Make an archive of files and directories that extracts to the same tree");
  sub->footer(createfooter);
  addpackingoptions(sub, options->directory, options->level, options->store,
                    "Deflate level, 0 (store) to 9, also given as -0 to -9; default 6",
                    "Store every file as it is, deflating nothing");
  sub->add_option("--layout", options->layout,
                  "Entry table layout: 20 (stored or deflated entries, default) or 12 (stored "
                  "only)")
      ->check(CLI::IsMember({20, 12}).description(""))
      ->type_name("20|12");
  addexcludeandthreads(sub, options->excludes, options->threads);
  sub->add_flag("--one-file-system", options->onefilesystem,
                "Leave out directories on another file system than the PATH they are under");
  sub->add_flag("--no-follow", options->nofollow,
                "Leave out symbolic links (with a warning) instead of following them");
  sub->add_flag("-q,--quiet", options->quiet, "No progress line and no summary");
  sub->add_flag("-v,--verbose", options->verbose, "Print each name added on standard output");
  sub->add_option("ARCHIVE", options->archive, "The archive to write")
      ->required()
      ->option_text(" ");
  sub->add_option("PATH", options->paths, "Files and directories to add")
      ->required()
      ->option_text(" ");
  commands.add(sub, [options] { return runcreate(*options); });
}

// The options are bound to the references passed in, so the caller's variables must stay alive
// until parsing is over.
void addpackingoptions(CLI::App* sub, std::string& directory, int& level, bool& store,
                       const std::string& levelhelp, const std::string& storehelp) {
  sub->add_option("-C,--directory", directory,
                  "Take the paths, and the names in the archive, relative to DIR")
      ->type_name("DIR");
  for (int digit = 0; digit <= 9; ++digit) {
    // The digit is captured by value since the loop variable changes, the level by reference since
    // it is the result: -3 sets level to 3. The empty group keeps these ten flags out of the help,
    // where the text of --level mentions them.
    sub->add_flag_callback("-" + std::to_string(digit), [&level, digit] { level = digit; })
        ->group("");
  }
  sub->add_option("--level", level, levelhelp)
      ->check(CLI::Range(0, 9).description(""))
      ->type_name("N");
  sub->add_flag("--store", store, storehelp);
}

void addexcludeandthreads(CLI::App* sub, std::vector<std::string>& excludes, unsigned& threads) {
  sub->add_option("--exclude", excludes,
                  "Leave out names matching PATTERN (a pattern without \"/\" matches the last "
                  "component; *, ?, [...]; a leading ./ and a trailing / are dropped)")
      ->type_name("PATTERN");
  sub->add_option("--threads", threads, "Compressing threads (default: one per core)")->group("");
}

int runcreate(const tcreateoptions& options) {
  setactivity(options.archive, "scanning what to pack");
  tcreatescanoptions scanoptions;
  scanoptions.base = options.directory;
  scanoptions.excludes = options.excludes;
  scanoptions.onefilesystem = options.onefilesystem;
  scanoptions.nofollow = options.nofollow;
  // For "out/game.pck" the directory is "out/" and the temporary stem ".game.pck.". For plain
  // "game.pck", rfind gives npos: the directory becomes ".", and slash + 1 wraps to 0, so the stem
  // is built from the whole name.
  size_t slash = options.archive.rfind('/');
  tfilestatus directory;
  if (!filestatus(slash == std::string::npos ? "." : options.archive.substr(0, slash + 1), true,
                  directory)) {
    scanoptions.archivedirectory = directory.identity;
    scanoptions.temporarystem = "." + options.archive.substr(slash + 1) + ".";
  }
  // Failure here is no error, since the archive usually does not exist yet. When it does, its
  // identity goes to the scan, so that it can be told apart from the files to pack under whatever
  // path it is reached.
  tfilestatus existing;
  if (!filestatus(options.archive, true, existing)) {
    if (existing.kind == tfilekind::directory) {
      diagnose(shownname(options.archive), "is a directory; give the name of the archive to write");
      return exittrouble;
    }
    scanoptions.archive = existing.identity;
  }
  tfilestatus base;
  // Only a path that exists and is something other than a directory stops here; one that cannot be
  // examined passes this test and is left to the scan.
  if (!options.directory.empty() && !filestatus(options.directory, true, base) &&
      base.kind != tfilekind::directory) {
    diagnose(shownname(options.directory),
             "not a directory; -C names the directory the paths are taken from");
    return exittrouble;
  }
  tcreatescan scan = scantree(options.paths, scanoptions);
  // Warnings are only printed; unlike refusals they do not stop the archive from being written.
  for (const tcreaterefusal& warning : scan.warnings) {
    diagnose(shownname(warning.path), warning.reason);
  }
  if (options.verbose) {
    for (const std::string& exclude : scan.unusedexcludes) {
      diagnose(shownpath(exclude), "excludes no file");
    }
  }
  std::vector<tpckwriteentry> entries = writeentries(scan.files, packingof(options));
  // The scan's refusals go in with the checks' own, so that one run lists every obstacle instead
  // of stopping at the first kind.
  std::vector<tcreaterefusal> refusals = checkcreate(scan.refusals, scan.files, options.directory,
                                                     entries, writeoptions(packingof(options)));
  if (!refusals.empty()) {
    return refusewrite(refusals, options.archive);
  }
  return writearchive(options, scan.files, entries);
}
