// pck update: adds files to an archive and replaces entries of the same name; every other entry
// is carried over by copying its stored bytes as they are.
#include <map>
#include <memory>

#include "creation/checks.h"
#include "pck/carry.h"
#include "pck/command.h"
#include "pck/create.h"
#include "pck/diagnostics.h"
#include "pckx/pckx.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

struct tupdateoptions {
  std::string archive;
  std::vector<std::string> paths;
  std::string directory = ".";
  int level = 6;
  bool store = false;
  int layout = 0; // 0: the layout of the archive
  std::vector<std::string> excludes;
  bool quiet = false;
  bool verbose = false;
  unsigned threads = 0;
};

const char* const updatefooter =
    R"(Entries that are not replaced are copied as they are, without being
decompressed or compressed again (also entries whose data are damaged); new
files are compressed as create compresses them. The result is what create
makes of the same tree; nothing is written when a name would not come back
the same from the archive.

Examples:
  pck update game.pck data/levels/level1.dat
  pck update -C build/out patch.pck scripts)";

// The old archive, opened through the library; null after a message when it cannot be.
std::unique_ptr<tpckarchive> openold(const std::string& path) {
  try {
    return tpckarchive::open(path);
  } catch (const tpckerror& error) {
    diagnose(shownname(path),
             error.kind() == terrorkind::notpck ? "not a PCK archive" : error.reason());
  }
  return nullptr;
}

// Level 0 and --store both come out as stored, whatever the other says: --store with level 9
// stores too. Any other level without --store gives smaller.
tpckmethod newmethod(const tupdateoptions& options) {
  return options.store || options.level == 0 ? tpckmethod::stored : tpckmethod::smaller;
}

// The old archive's entry at index as an entry of the new one: carried, or read again and
// compressed as create compresses when the layout changes.
tcarryentry oldentry(const tentry& entry, bool reencode, const tupdateoptions& options) {
  tcarryentry carry;
  carry.write.name = entry.rawname;
  carry.write.size = entry.size;
  carry.source.index = entry.index;
  carry.shown = entry.rawname;
  // A reencoded entry is found again by its index and gets a new method. A carried one also needs
  // its offset, stored size and method code from the old table, because its stored bytes are
  // copied without being decoded.
  if (reencode) {
    carry.write.method = newmethod(options);
    carry.source.kind = tcarrysource::reencoded;
  } else {
    carry.write.method = tpckmethod::carried;
    carry.write.carried = {entry.storedsize, entry.methodcode};
    carry.source.kind = tcarrysource::carried;
    carry.source.offset = entry.offset;
  }
  return carry;
}

// Lists entries in their final order. added must hold the name of every disk entry, since at()
// throws on a missing one; runupdate fills it from the same scan that yields those entries.
void saywhat(const std::vector<tcarryentry>& entries, const std::map<std::string, bool>& added) {
  for (const tcarryentry& entry : entries) {
    std::string verb;
    if (entry.source.kind == tcarrysource::disk) {
      verb = added.at(entry.write.name) ? "replaced " : "added ";
    } else {
      verb = entry.source.kind == tcarrysource::carried ? "copied unchanged " : "recompressed ";
    }
    stdstreams::out(verb + shownname(entry.write.name) + "\n");
  }
}

// Merges two sources into one sorted list: the files the scan found, and the old entries whose
// names the scan did not bring. The list and the gathered refusals go to checkandrewrite, whose
// exit code is returned. An archive that cannot be looked up or opened ends the run before the
// scan.
int runupdate(const tupdateoptions& options) {
  tfilestatus status;
  if (tsyserror error = filestatus(options.archive, true, status)) {
    diagnose(shownname(options.archive), error.text());
    return exittrouble;
  }
  std::unique_ptr<tpckarchive> old = openold(options.archive);
  if (!old) {
    return exittrouble;
  }
  tcreatescanoptions scanoptions;
  scanoptions.base = options.directory;
  scanoptions.excludes = options.excludes;
  scanoptions.archive = status.identity;
  tcreatescan scan = scantree(options.paths, scanoptions);
  for (const tcreaterefusal& warning : scan.warnings) {
    diagnose(shownname(warning.path), warning.reason);
  }
  const bool oldshort = old->layoutbytes() == 12;
  // Without --layout the old layout stays, so kept entries are carried. A 12-byte archive with
  // --layout 20 gives oldshort true and shortlayout false, and that difference makes oldentry
  // reencode every kept entry; --layout 12 on the same archive changes nothing.
  const bool shortlayout = options.layout == 0 ? oldshort : options.layout == 12;
  // Name to whether it replaces an entry of the archive.
  std::map<std::string, bool> added;
  for (const tcreatefile& file : scan.files) {
    added.emplace(file.name, false);
  }
  // Sorts by name in byte order, so "Z" comes before "a". A multimap keeps old entries that share
  // a name, in the order the archive had them, where a map would drop all but one.
  std::multimap<std::string, tcarryentry> byname;
  std::vector<tcreaterefusal> refusals = scan.refusals;
  for (const tentry& entry : old->entries()) {
    if (auto found = added.find(entry.rawname); found != added.end()) {
      // Every old entry of this name is left out: if the archive holds b twice and the scan finds
      // b, the one file takes the place of both.
      found->second = true;
      continue;
    }
    if (std::string why = carryrefusal(entry, status.size); !why.empty()) {
      refusals.push_back({entry.rawname, why});
    }
    byname.emplace(entry.rawname, oldentry(entry, shortlayout != oldshort, options));
  }
  for (const tcreatefile& file : scan.files) {
    tcarryentry entry;
    entry.write = {file.name, file.size, newmethod(options)};
    entry.source.path = file.path;
    entry.shown = file.path;
    byname.emplace(file.name, std::move(entry));
  }
  std::vector<tcarryentry> entries;
  entries.reserve(byname.size());
  for (auto& [name, entry] : byname) {
    entries.push_back(std::move(entry));
  }
  trewriteoptions rewrite;
  rewrite.archive = options.archive;
  rewrite.write.shortlayout = shortlayout;
  rewrite.write.level = options.level;
  rewrite.write.threads = options.threads;
  rewrite.quiet = options.quiet;
  // Closes the old archive when the rewrite calls it. The pointer passed as old.get() dangles from
  // then on, so nothing may use it after release.
  rewrite.release = [&old] { old.reset(); };
  int code = checkandrewrite(entries, std::move(refusals), rewrite, old.get());
  // Only a finished rewrite is listed, so the output does not claim changes that were not made.
  if (code == exitdone && options.verbose) {
    saywhat(entries, added);
  }
  return code;
}

} // namespace

void addupdatecommand(CLI::App& app, tcommands& commands) {
  // Parsing fills the options after this function has returned, so they live on the heap, and the
  // lambda's copy of the pointer keeps them there for runupdate.
  auto options = std::make_shared<tupdateoptions>();
  CLI::App* sub =
      app.add_subcommand("update", "Add files to an archive, replacing entries of the same name");
  sub->footer(updatefooter);
  addpackingoptions(sub, options->directory, options->level, options->store,
                    "Deflate level of new files, 0 (store) to 9, also given as -0 to -9; default 6",
                    "Store new files as they are, deflating nothing");
  sub->add_option("--layout", options->layout,
                  "Entry table layout: 20 or 12 (stored only); default: the archive's own. A "
                  "change reads every entry and compresses it again")
      ->check(CLI::IsMember({20, 12}).description(""))
      ->type_name("20|12");
  addexcludeandthreads(sub, options->excludes, options->threads);
  sub->add_flag("-q,--quiet", options->quiet, "No progress line");
  sub->add_flag("-v,--verbose", options->verbose,
                "Print what became of each entry (added, replaced, copied unchanged) on "
                "standard output");
  sub->add_option("ARCHIVE", options->archive, "The archive to update")
      ->required()
      ->option_text(" ");
  sub->add_option("PATH", options->paths, "Files and directories to add")
      ->required()
      ->option_text(" ");
  commands.add(sub, [options] { return runupdate(*options); });
}
