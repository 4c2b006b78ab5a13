/*
 * Adds the list command and prints an archive's entries as plain paths, as columns or as one JSON
 * document. runlist opens the archive and passes each placed entry to a tlister, which filters it
 * by the patterns, prints it at once and gathers totals and refusals on the way. The JSON document
 * is written in pieces: runlist writes the text before and after the entries, the lister the
 * entries themselves, so both must agree on brackets and commas. Totals and refusals are known
 * only after the last entry and therefore come at the end.
 */
#include "pck/list.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

#include "extraction/placement.h"
#include "extraction/selection.h"
#include "extraction/shown.h"
#include "pck/archive.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/unmatched.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// Keys in the order written, the path first.
using json = nlohmann::ordered_json;

// Sums over the entries that pass the patterns. Refused files are left out, and a directory adds
// only to directories.
struct ttotals {
  int64_t files = 0, directories = 0, bytes = 0, storedbytes = 0;
};

// A JSON value as one line of text; names that are no valid UTF-8 have their bad bytes
// replaced, so the document stays valid.
std::string dumped(const json& value) {
  // An indent of -1 keeps the value compact. The library's default handler would throw at a byte
  // that is not valid UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Prints the entries in extraction's order: a line each, or a JSON object each inside "entries".
// Entries that extraction refuses are listed too, marked with the reason, and told on standard
// error.
class tlister {
public:
  // archive and options are kept by reference and must outlive the lister.
  tlister(const tpckarchive& archive, const tlistoptions& options)
      : archive_(archive), options_(options), selection_(options.patterns, options.read.excludes) {}

  void list(const tplaced& place) {
    // The path is copied only where patterns look at it: a plain listing of a large table
    // goes straight from the placement's view to the line.
    if (!selection_.all() && !selection_.selects(std::string(place.local), place.isdir())) {
      return;
    }
    // Only a file's index is a position in entries(), so directories have to be told apart before
    // it is used.
    if (place.isdir()) {
      directory(place.local);
    } else {
      file(archive_.entries()[static_cast<size_t>(place.index)], place.local, place.refusal);
    }
  }

  const ttotals& totals() const { return totals_; }
  const tselection& selection() const { return selection_; }
  const json& refusedentries() const { return refused_; }

private:
  // A directory has no table data of its own to show. In JSON it still carries the same keys as a
  // file, with null values, so a script can read every entry alike. The text forms mark it with a
  // trailing "/", which the JSON path does not have.
  void directory(std::string_view local) {
    ++totals_.directories;
    if (options_.json) {
      entryjson({{"path", local},
                 {"type", "directory"},
                 {"index", nullptr},
                 {"size", nullptr},
                 {"stored", nullptr},
                 {"method", nullptr},
                 {"encoding", nullptr},
                 {"offset", nullptr},
                 {"refused", nullptr}});
    } else if (options_.long_) {
      longline("-", "-", "-", "-", std::string(local) + "/", nullptr);
    } else {
      line(local, "/\n");
    }
  }

  // A refused file is reported on standard error, kept for the "refused" array and still printed,
  // but not added to the totals. With files of 10 and 20 bytes, the second refused, both are
  // listed and the totals say 1 file and 10 bytes.
  void file(const tentry& entry, std::string_view local, const char* refusal) {
    if (refusal) {
      diagnose(shownpath(local), std::string(refusal) + ", not extracted");
      refused_.push_back({{"path", local}, {"index", entry.index}, {"reason", refusal}});
    } else {
      ++totals_.files;
      totals_.bytes += entry.size;
      totals_.storedbytes += entry.storedsize;
    }
    // In the JSON form, refusal is tested before it is converted, because a null character pointer
    // cannot be made into a JSON string.
    if (options_.json) {
      entryjson({{"path", local},
                 {"type", "file"},
                 {"index", entry.index},
                 {"size", entry.size},
                 {"stored", entry.storedsize},
                 {"method", methodname(entry.method)},
                 {"encoding", archive_.encodingname(entry)},
                 {"offset", entry.offset},
                 {"refused", refusal ? json(refusal) : json(nullptr)}});
    } else if (options_.long_) {
      longline(std::to_string(entry.size), std::to_string(entry.storedsize),
               methodname(entry.method), archive_.encodingname(entry), local, refusal);
    } else {
      line(local, "\n");
    }
  }

  // A path as shown, then end; one buffer serves every line.
  void line(std::string_view path, const char* end) {
    line_.clear();
    appendshownpath(line_, path);
    line_ += end;
    stdstreams::out(line_);
  }

  // The separator goes before a value, not after it, so no comma is left behind the last one,
  // whose number is not known in advance. With no entries nothing is written, and the array that
  // runlist closes is empty.
  void entryjson(const json& value) {
    stdstreams::out(first_ ? "\n  " : ",\n  ");
    first_ = false;
    stdstreams::out(dumped(value));
  }

  void longline(const std::string& size, const std::string& stored, const char* method,
                const std::string& encoding, std::string_view path, const char* refusal) {
    // The widths are minimums and make 54 characters together; longer values push the later
    // columns to the right. snprintf cuts whatever would not fit in the buffer. The path can have
    // any length and is therefore appended outside it.
    char columns[96];
    std::snprintf(columns, sizeof columns, "%12s %12s  %-11s  %-12s  ", size.c_str(),
                  stored.c_str(), method, encoding.c_str());
    std::string text = columns + shownpath(path);
    if (refusal) {
      text += std::string("  (not extracted: ") + refusal + ")";
    }
    stdstreams::out(text + "\n");
  }

  const tpckarchive& archive_;
  const tlistoptions& options_;
  tselection selection_;
  ttotals totals_;
  // Starts as an array, so that it is dumped as [] and not as null when nothing was refused.
  json refused_ = json::array();
  std::string line_;
  // True until entryjson has written its first value.
  bool first_ = true;
};

// The nouns do not change with the number: one directory reads "1 directories".
std::string totalsline(const ttotals& totals) {
  return std::to_string(totals.files) + " files, " + std::to_string(totals.directories) +
         " directories, " + std::to_string(totals.bytes) + " bytes (" +
         std::to_string(totals.storedbytes) + " stored)\n";
}

// Describes the whole table whatever the patterns are, so tableentries can be larger than the
// number of files in the totals.
json layout(const tpckarchive& pck) {
  return {{"entrybytes", pck.layoutbytes()}, {"tableentries", pck.entries().size()}};
}

} // namespace

void addlistcommand(CLI::App& app, tcommands& commands) {
  // CLI11 writes into these fields while parsing, after this function has returned, so they live
  // on the heap. The command's callback holds a share of them and keeps them alive until the run.
  auto options = std::make_shared<tlistoptions>();
  CLI::App* sub = app.add_subcommand(
      "list", "List every entry of the table in the order extraction writes them");
  sub->add_flag("--json", options->json,
                "Print one JSON document for scripts: per entry path, type, index, size, stored "
                "size, method, name encoding, data offset and why it is refused; the table's "
                "layout; totals");
  sub->add_flag("-l,--long", options->long_,
                "Add size, stored size, method and name encoding per entry, and a totals line");
  addreadoptions(sub, options->read);
  addarchiveandpatterns(sub, options->archive, options->patterns);
  sub->footer("Examples:\n"
              "  pck list game.pck\n"
              "  pck list -l game.pck 'textures/*.dds'\n"
              "  pck list --json game.pck | jq '.entries[] | select(.method == \"deflate\")'");
  commands.add(sub, [options] { return runlist(*options); });
}

// An archive that does not open ends the run before anything is printed, so no JSON document is
// begun in that case.
int runlist(const tlistoptions& options) {
  std::unique_ptr<tarchive> archive = tarchive::open(options.archive, options.read.nameencoding);
  if (!archive) {
    return exittrouble;
  }
  tlister lister(archive->pck(), options);
  if (options.json) {
    // Leaves the "entries" array open for the lister; the text written after the loop closes it.
    stdstreams::out("{\n\"archive\": " + dumped(options.archive) +
                    ",\n\"layout\": " + dumped(layout(archive->pck())) + ",\n\"entries\": [");
  }
  for (const tplaced& place : extractionorder(archive->pck())) {
    lister.list(place);
  }
  const ttotals& totals = lister.totals();
  if (options.json) {
    json sums = {{"files", totals.files},
                 {"directories", totals.directories},
                 {"bytes", totals.bytes},
                 {"storedbytes", totals.storedbytes}};
    stdstreams::out("\n],\n\"refused\": " + dumped(lister.refusedentries()) +
                    ",\n\"totals\": " + dumped(sums) + "\n}\n");
  } else if (options.long_) {
    stdstreams::out(totalsline(totals));
  }
  // Asked only now, when every entry has been offered to the selection. Refused entries alone do
  // not change this exit code; a pattern without a match does.
  return reportunmatched(lister.selection()) ? exitfailed : exitdone;
}
