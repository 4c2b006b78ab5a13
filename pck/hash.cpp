/*
 * Prints a checksum line for each selected file of an archive or directory, or hands over to the
 * check of a list. The selection is first turned into a list of files to hash, with refused and
 * unreadable ones diagnosed; hashinorder then opens and hashes these and gives the results back in
 * that order. One flag, failed, gathers refused and unreadable files and unmatched patterns, and
 * decides the exit code.
 */
#include "pck/hash.h"

#include "compare/checksums.h"
#include "compare/hashing.h"
#include "extraction/extractdir.h"
#include "extraction/shown.h"
#include "pck/diagnostics.h"
#include "pck/unmatched.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// The files of the selection that extraction writes, each refused one told.
std::vector<const titem*> hashedfiles(const tside& side, tselection& selection, bool& failed) {
  std::vector<const titem*> files;
  for (const titem* item : selecteditems(*side.source, selection)) {
    // Refusal is asked before trouble, so an item with both is told once, as refused. Directories
    // are passed over without a message and without failing the run.
    if (item->refusal()) {
      diagnosefile(side, item->path, std::string(item->refusal()) + ", not hashed");
      failed = true;
    } else if (item->trouble()) {
      diagnosefile(side, item->path, item->trouble());
      failed = true;
    } else if (!item->directory) {
      files.push_back(item);
    }
  }
  return files;
}

int runhash(const thashoptions& options) {
  std::unique_ptr<tside> side = openside(options.archive, options.read.nameencoding);
  if (!side) {
    return exittrouble;
  }
  if (!options.check.empty()) {
    return runhashcheck(*side, options);
  }
  // The dereference relies on the IsMember check of --algorithm, which lets only the names in
  // digestnames() through.
  tdigestkind kind = *digestkind(options.algorithm);
  tselection selection(options.patterns, options.read.excludes);
  bool failed = false;
  std::vector<const titem*> files = hashedfiles(*side, selection, failed);
  // Inflating and hashing run beside each other on both cores, the lines in the files' order.
  int threads = defaultwalkthreads() == twalkthreads::two ? 2 : 1;
  hashinorder(
      files.size(), threads, kind, [&](size_t at) { return side->source->facts(*files[at]).size; },
      [&](size_t at) { return side->source->open(*files[at]); },
      [&](size_t at, const thashed& result) {
        // A file whose hashing met trouble gets a diagnostic in place of its line and turns the
        // exit code to exitfailed.
        if (result.trouble.empty()) {
          stdstreams::out(checksumline(result.hex, std::string(files[at]->path)));
        } else {
          diagnosefile(*side, files[at]->path, result.trouble);
          failed = true;
        }
      });
  // reportunmatched stands first: to the right of || it would be skipped whenever a file had
  // already failed.
  failed = reportunmatched(selection) || failed;
  return failed ? exitfailed : exitdone;
}

} // namespace

void addhashcommand(CLI::App& app, tcommands& commands) {
  // Shared with the lambda handed to commands, since parsing fills the fields after this function
  // returns.
  auto options = std::make_shared<thashoptions>();
  CLI::App* sub = app.add_subcommand(
      "hash", "Print a checksum line per file, as sha256sum does, or check such a list");
  std::string names;
  // Joins the names for the help text; the first gets no comma before it.
  for (const std::string& name : digestnames()) {
    names += (names.empty() ? "" : ", ") + name;
  }
  sub->add_option("-a,--algorithm", options->algorithm, "The digest: " + names + " (sha256)")
      ->option_text("ALGO")
      ->check(CLI::IsMember(digestnames()));
  sub->add_option("-c,--check", options->check,
                  "Check the files against the list SUMS (lines of sha256sum and the like)")
      ->option_text("SUMS");
  sub->add_flag("-q,--quiet", options->quiet, "With --check: no line for a file that is OK");
  addreadoptions(sub, options->read);
  sub->add_option("ARCHIVE", options->archive,
                  "The PCK archive, or a directory (after -- when its name begins with -)")
      ->required()
      ->option_text(" ");
  sub->add_option("PATTERN", options->patterns,
                  "Only files matching one of these (*, ?, [...]; a directory selects all "
                  "below it)")
      ->option_text(" ");
  sub->footer("Lines are \"HASH  PATH\" with paths as extraction writes them, so that the list "
              "checks an extracted tree.\n\nExamples:\n"
              "  pck hash game.pck > SUMS && (cd out && sha256sum -c ../SUMS)\n"
              "  pck hash -a blake2b game.pck 'textures/*'\n"
              "  pck hash --check SUMS game.pck");
  commands.add(sub, [options] { return runhash(*options); });
}
