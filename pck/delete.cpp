// pck delete: removes the entries that patterns select from an archive; every other entry is
// carried over by copying its stored bytes as they are.
#include <algorithm>
#include <map>
#include <memory>

#include "creation/checks.h"
#include "extraction/selection.h"
#include "pck/carry.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pckx/pckx.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

struct tdeleteoptions {
  std::string archive;
  std::vector<std::string> patterns;
  bool quiet = false;
  bool verbose = false;
  unsigned threads = 0;
};

const char* const deletefooter =
    R"(Patterns select entries as extract's do: *, ?, [...], and a directory's path
selects everything below it. When a pattern matches no entry, nothing is
written and the exit code is 1. The entries that stay are copied as they are.

Examples:
  pck delete game.pck data/levels/old.dat
  pck delete game.pck 'textures/*.tga' sounds/unused)";

// Sorts the entries into those to delete and those to keep, then has the archive rewritten from
// the kept ones. The old archive stays open meanwhile, since the kept entries refer to their data
// by offset.
int rundelete(const tdeleteoptions& options) {
  tfilestatus status;
  if (tsyserror error = filestatus(options.archive, true, status)) {
    diagnose(shownname(options.archive), error.text());
    return exittrouble;
  }
  std::unique_ptr<tpckarchive> old;
  try {
    old = tpckarchive::open(options.archive);
  } catch (const tpckerror& error) {
    diagnose(shownname(options.archive),
             error.kind() == terrorkind::notpck ? "not a PCK archive" : error.reason());
    return exittrouble;
  }
  // One selection for each pattern, not one for all, so that every pattern that matches nothing
  // can be named.
  std::vector<tselection> selections;
  for (const std::string& pattern : options.patterns) {
    selections.emplace_back(std::vector<std::string>{pattern});
  }
  std::vector<bool> matched(selections.size(), false);
  // Orders the kept entries by raw name. A multimap keeps entries that share a name, where a map
  // would silently drop all but the first.
  std::multimap<std::string, tcarryentry> kept;
  std::vector<std::string> deleted;
  std::vector<tcreaterefusal> refusals;
  for (const tentry& entry : old->entries()) {
    bool selected = false;
    for (size_t i = 0; i < selections.size(); ++i) {
      if (selections[i].selectsanywhere(entry.name)) {
        matched[i] = true;
        selected = true;
      }
    }
    if (selected) {
      deleted.push_back(entry.rawname);
      continue;
    }
    // Only entries that stay are checked, so an entry that could not be carried over can still be
    // deleted.
    if (std::string why = carryrefusal(entry, status.size); !why.empty()) {
      refusals.push_back({entry.rawname, why});
    }
    tcarryentry carry;
    // Raw name, stored size and method code are taken from the old entry, so the new table
    // describes the bytes exactly as they are copied, with no inflating or deflating.
    carry.write = {
        entry.rawname, entry.size, tpckmethod::carried, {entry.storedsize, entry.methodcode}};
    carry.source.kind = tcarrysource::carried;
    carry.source.index = entry.index;
    carry.source.offset = entry.offset;
    carry.shown = entry.rawname;
    kept.emplace(entry.rawname, std::move(carry));
  }
  bool unmatched = false;
  for (size_t i = 0; i < selections.size(); ++i) {
    if (!matched[i]) {
      diagnose(shownname(options.patterns[i]), "matches no entry");
      unmatched = true;
    }
  }
  // Decided after the loop, so all patterns without a match are listed, and before the rewrite, so
  // the archive is untouched even when other patterns did match.
  if (unmatched) {
    diagnose(shownname(options.archive), "left as it was");
    return exitfailed;
  }
  std::vector<tcarryentry> entries;
  for (auto& [name, entry] : kept) {
    entries.push_back(std::move(entry));
  }
  trewriteoptions rewrite;
  rewrite.archive = options.archive;
  // The new archive keeps the entry table layout of the old one.
  rewrite.write.shortlayout = old->layoutbytes() == 12;
  rewrite.write.threads = options.threads;
  rewrite.quiet = options.quiet;
  // Lets the rewrite close the old archive itself. The plain pointer passed below is dead once
  // this has been called and must not be used after it.
  rewrite.release = [&old] { old.reset(); };
  int code = checkandrewrite(entries, std::move(refusals), rewrite, old.get());
  // Names are printed only after success, so the output never claims a deletion that did not take
  // place.
  if (code == exitdone && options.verbose) {
    std::sort(deleted.begin(), deleted.end());
    for (const std::string& name : deleted) {
      stdstreams::out("deleted " + shownname(name) + "\n");
    }
  }
  return code;
}

} // namespace

void adddeletecommand(CLI::App& app, tcommands& commands) {
  // Shared with the callback because parsing fills the fields after this function has returned.
  auto options = std::make_shared<tdeleteoptions>();
  CLI::App* sub = app.add_subcommand("delete", "Remove entries from an archive");
  sub->footer(deletefooter);
  sub->add_option("--threads", options->threads, "Copying threads (default: one per core)")
      ->group("");
  sub->add_flag("-q,--quiet", options->quiet, "No progress line");
  sub->add_flag("-v,--verbose", options->verbose,
                "Print the path of each entry deleted on standard output");
  sub->add_option("ARCHIVE", options->archive, "The archive to change")
      ->required()
      ->option_text(" ");
  sub->add_option("PATTERN", options->patterns,
                  "Entries to delete (*, ?, [...]; a directory "
                  "selects all below it)")
      ->required()
      ->option_text(" ");
  commands.add(sub, [options] { return rundelete(*options); });
}
