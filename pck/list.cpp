#include "pck/list.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "extraction/walk.h"
#include "pck/archive.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/entryinfo.h"
#include "pck/refused.h"
#include "pck/selection.h"
#include "pck/shown.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// Keys in the order written, the path first.
using json = nlohmann::ordered_json;

struct ttotals {
  int64_t files = 0, directories = 0, bytes = 0, storedbytes = 0;
};

// A JSON value as one line of text; names that are no valid UTF-8 have their bad bytes
// replaced, so the document stays valid.
std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Prints the entries as they are met: a line each, or a JSON object each inside "entries".
class tlister : public twalkvisitor {
public:
  tlister(tdiraccessarchive& archive, const tlistoptions& options)
      : archive_(archive), options_(options), selection_(options.patterns) {}

  void refused(const twalkentry& entry, tfailure why) override {
    if (selection_.selects(entry.local, entry.info.isdir)) {
      for (const std::string& name : refusednames(archive_, entry)) {
        diagnose(shownpath(name), std::string(failuretext(why)) + ", not extracted");
        refused_.push_back({{"path", name}, {"reason", failuretext(why)}});
      }
    }
  }

  void directory(const twalkentry& entry) override {
    if (!selection_.selects(entry.local, true)) {
      return;
    }
    ++totals_.directories;
    if (options_.json) {
      entryjson({{"path", entry.local},
                 {"type", "directory"},
                 {"size", nullptr},
                 {"stored", nullptr},
                 {"method", nullptr},
                 {"encoding", nullptr},
                 {"offset", nullptr}});
    } else if (options_.long_) {
      longline("-", "-", "-", "-", entry.local + "/");
    } else {
      line(entry.local, "/\n");
    }
  }

  void file(const twalkentry& entry) override {
    if (!selection_.selects(entry.local, false)) {
      return;
    }
    tentryinfo info;
    if (!findentryinfo(archive_, entry.child, info)) {
      diagnose(shownpath(entry.local), "not found, not extracted");
      return;
    }
    ++totals_.files;
    totals_.bytes += entry.info.size;
    totals_.storedbytes += info.storedsize;
    if (options_.json) {
      entryjson({{"path", entry.local},
                 {"type", "file"},
                 {"size", entry.info.size},
                 {"stored", info.storedsize},
                 {"method", info.method},
                 {"encoding", info.encoding},
                 {"offset", info.offset}});
    } else if (options_.long_) {
      longline(std::to_string(entry.info.size), std::to_string(info.storedsize), info.method,
               info.encoding, entry.local);
    } else {
      line(entry.local, "\n");
    }
  }

  const ttotals& totals() const { return totals_; }
  const tselection& selection() const { return selection_; }
  const json& refusedentries() const { return refused_; }

private:
  // A path as shown, then end; one buffer serves every line.
  void line(const std::string& path, const char* end) {
    line_.clear();
    appendshownpath(line_, path);
    line_ += end;
    stdstreams::out(line_);
  }

  void entryjson(const json& value) {
    stdstreams::out(first_ ? "\n  " : ",\n  ");
    first_ = false;
    stdstreams::out(dumped(value));
  }

  void longline(const std::string& size, const std::string& stored, const char* method,
                const char* encoding, const std::string& path) {
    char columns[96];
    std::snprintf(columns, sizeof columns, "%12s %12s  %-11s  %-12s  ", size.c_str(),
                  stored.c_str(), method, encoding);
    stdstreams::out(columns + shownpath(path) + "\n");
  }

  tdiraccessarchive& archive_;
  const tlistoptions& options_;
  tselection selection_;
  ttotals totals_;
  json refused_ = json::array();
  std::string line_;
  bool first_ = true;
};

std::string totalsline(const ttotals& totals) {
  return std::to_string(totals.files) + " files, " + std::to_string(totals.directories) +
         " directories, " + std::to_string(totals.bytes) + " bytes (" +
         std::to_string(totals.storedbytes) + " stored)\n";
}

json layout(tdiraccesspckf& pck) {
  return {{"entrybytes", pck.shortlayout ? pck::shortfixedsize : pck::longfixedsize},
          {"tableentries", pck.entries.size()}};
}

} // namespace

void addlistcommand(CLI::App& app, tcommands& commands) {
  auto options = std::make_shared<tlistoptions>();
  CLI::App* sub = app.add_subcommand(
      "list", "List the entries an extraction would write, in the order it writes them");
  sub->add_flag("--json", options->json,
                "Print one JSON document for scripts: per entry path, type, size, stored size, "
                "method, name encoding and data offset; the table's layout; totals");
  sub->add_flag("-l,--long", options->long_,
                "Add size, stored size, method and name encoding per entry, and a totals line");
  addarchiveandpatterns(sub, options->archive, options->patterns);
  sub->footer("Examples:\n"
              "  pck list game.pck\n"
              "  pck list -l game.pck 'textures/*.dds'\n"
              "  pck list --json game.pck | jq '.entries[] | select(.method == \"deflate\")'");
  commands.add(sub, [options] { return runlist(*options); });
}

int runlist(const tlistoptions& options) {
  std::unique_ptr<tarchive> archive = tarchive::open(options.archive);
  if (!archive) {
    return exittrouble;
  }
  tlister lister(archive->pck(), options);
  if (options.json) {
    stdstreams::out("{\n\"archive\": " + dumped(options.archive) +
                    ",\n\"layout\": " + dumped(layout(archive->pck())) + ",\n\"entries\": [");
  }
  walkarchive(archive->pck(), u"", lister);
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
  return reportunmatched(lister.selection()) ? exitfailed : exitdone;
}
