/*
 * Compares two archives or directories and prints the paths that differ, as lines, as one JSON
 * document or as counts. Both sides are opened, their items are paired under the same patterns,
 * and the comparison hands each settled pair to a report. The report prints it at once, adds it to
 * the counts and remembers what the exit code depends on. The closing counts and the exit code
 * must therefore wait until all pairs are through. Patterns that matched on neither side are
 * looked for last and override the exit code.
 */
#include <nlohmann/json.hpp>

#include "extraction/shown.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/diffpairs.h"
#include "pck/unmatched.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

using json = nlohmann::ordered_json;

struct tdiffoptions {
  bool json = false, stat = false, quiet = false;
  std::string first, second;
  std::vector<std::string> patterns;
  treadoptions read;
};

// These words serve both as the "kind" values in JSON and as the labels of --stat.
const char* kindname(tdiffkind kind) {
  switch (kind) {
  case tdiffkind::added:
    return "added";
  case tdiffkind::removed:
    return "removed";
  case tdiffkind::modified:
    return "modified";
  case tdiffkind::type:
    return "type";
  case tdiffkind::refused:
    return "refused";
  default:
    return "trouble";
  }
}

// The order here is the order of the counters and of the printed counts. A kind that is not
// listed, such as trouble, is not counted.
constexpr tdiffkind statkinds[] = {tdiffkind::added, tdiffkind::removed, tdiffkind::modified,
                                   tdiffkind::type, tdiffkind::refused};

// A side without the path becomes null. A directory gets its type alone, and facts are asked for
// files only.
json sidejson(const tside& side, const titem* item) {
  if (!item) {
    return nullptr;
  }
  if (item->directory) {
    return {{"type", "directory"}};
  }
  const tfacts facts = side.source->facts(*item);
  return {
      {"type", "file"}, {"size", facts.size}, {"stored", facts.stored}, {"method", facts.method}};
}

// Paths may hold bytes that are not UTF-8, on which dump would throw by default; the replace
// handler writes the replacement character for them. The -1 keeps the value on one line.
std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Prints each difference as it is settled, and counts them.
class treport {
public:
  treport(const tdiffoptions& options, const tside& first, const tside& second)
      : options_(options), first_(first), second_(second) {}

  // Diagnoses trouble first, so it reaches standard error even with --quiet or --stat, and counts
  // before those options return early, since the counts and the exit code are needed in every
  // mode.
  void pair(const tdiffpair& pair) {
    if (pair.kind == tdiffkind::same) {
      return;
    }
    // A path that is only in B has no item in A, so either side may have to supply the path.
    const titem* item = pair.a ? pair.a : pair.b;
    if (pair.kind == tdiffkind::trouble) {
      diagnosefile(pair.troubleinb ? second_ : first_, item->path, pair.why());
      trouble_ = true;
    } else if (pair.kind != tdiffkind::refused) {
      different_ = true;
    }
    count(pair);
    if (options_.quiet || options_.stat) {
      return;
    }
    if (options_.json) {
      json value = {{"path", std::string(item->path)},
                    {"kind", kindname(pair.kind)},
                    {"a", sidejson(first_, pair.a)},
                    {"b", sidejson(second_, pair.b)}};
      if (!pair.why().empty()) {
        value["reason"] = std::string(pair.why());
        value["side"] = pair.troubleinb ? "b" : "a";
      }
      // The separator goes in front of each object, so none is left after the last one, which JSON
      // would not allow.
      stdstreams::out((first_json_ ? "\n  " : ",\n  ") + dumped(value));
      first_json_ = false;
    } else if (pair.kind != tdiffkind::trouble) {
      line(pair, *item);
    }
  }

  int finish() {
    if (options_.stat && !options_.quiet) {
      stat();
    }
    // Trouble outranks a difference: when some data could not be read, the comparison is
    // incomplete whatever else was found.
    return trouble_ ? exittrouble : different_ ? exitfailed : exitdone;
  }

  json stats() const {
    json value = json::object();
    for (tdiffkind kind : statkinds) {
      const tcount& c = counts_[index(kind)];
      value[kindname(kind)] = {{"paths", c.paths}, {"bytesa", c.bytesa}, {"bytesb", c.bytesb}};
    }
    return value;
  }

private:
  struct tcount {
    int64_t paths = 0, bytesa = 0, bytesb = 0;
  };

  // Gives the position of a kind in statkinds, or the size of that array for a kind that is not
  // counted. Callers must rule out that value before they index counts_ with it.
  static size_t index(tdiffkind kind) {
    for (size_t i = 0; i < std::size(statkinds); ++i) {
      if (statkinds[i] == kind) {
        return i;
      }
    }
    return std::size(statkinds);
  }

  void count(const tdiffpair& pair) {
    if (index(pair.kind) == std::size(statkinds)) {
      return;
    }
    tcount& c = counts_[index(pair.kind)];
    ++c.paths;
    // A missing side or a directory adds 0 bytes, so for a file that became a directory only the
    // side with the file contributes.
    c.bytesa += pair.a && !pair.a->directory ? first_.source->facts(*pair.a).size : 0;
    c.bytesb += pair.b && !pair.b->directory ? second_.source->facts(*pair.b).size : 0;
  }

  void line(const tdiffpair& pair, const titem& item) {
    // The value of the kind is itself the character that starts the line. The buffer is a member
    // so that its memory is reused from one line to the next.
    text_.assign(1, static_cast<char>(pair.kind));
    text_ += ' ';
    appendshownpath(text_, item.path);
    // A directory is marked by a closing "/", except where the other side has a file at the same
    // path.
    if (item.directory && pair.kind != tdiffkind::type) {
      text_ += '/';
    }
    if (pair.kind == tdiffkind::refused) {
      text_ += ": ";
      text_ += pair.why();
      text_ += " (" + shownpath((pair.b ? second_ : first_).path) + ")";
    }
    stdstreams::out(text_ + "\n");
  }

  void stat() {
    for (tdiffkind kind : statkinds) {
      const tcount& c = counts_[index(kind)];
      std::string text = std::string(kindname(kind)) + ": " + std::to_string(c.paths) + " paths";
      // Shows only the sizes that mean something: B's for added, A's for removed, both for the
      // kinds with two sides, as in "modified: 2 paths, 100 bytes -> 120 bytes", and none for
      // refused.
      if (kind == tdiffkind::added) {
        text += ", " + std::to_string(c.bytesb) + " bytes";
      } else if (kind != tdiffkind::refused) {
        text += ", " + std::to_string(c.bytesa) + " bytes";
        if (kind != tdiffkind::removed) {
          text += " -> " + std::to_string(c.bytesb) + " bytes";
        }
      }
      stdstreams::out(text + "\n");
    }
  }

  const tdiffoptions& options_;
  const tside& first_;
  const tside& second_;
  tcount counts_[std::size(statkinds)];
  bool different_ = false, trouble_ = false, first_json_ = true;
  std::string text_;
};

int rundiff(const tdiffoptions& options) {
  auto [first, second] = opensides(options.first, options.second, options.read.nameencoding);
  if (!first || !second) {
    return exittrouble;
  }
  // Each side has its own selection, because each records which patterns matched nothing there.
  tselection firstselection(options.patterns, options.read.excludes);
  tselection secondselection(options.patterns, options.read.excludes);
  tcomparer comparer;
  std::vector<tdiffpair> pairs = pairitems(*first, firstselection, *second, secondselection);
  treport report(options, *first, *second);
  if (options.json && !options.quiet) {
    // The frame of the document is written by hand around the objects, so differences can be
    // printed as they are found instead of being collected first.
    stdstreams::out("{\n\"a\": " + dumped(options.first) + ",\n\"b\": " + dumped(options.second) +
                    ",\n\"differences\": [");
  }
  comparecontents(*first, *second, pairs, comparer,
                  [&](const tdiffpair& pair) { report.pair(pair); });
  if (options.json && !options.quiet) {
    stdstreams::out("\n],\n\"stat\": " + dumped(report.stats()) + "\n}\n");
  }
  int code = report.finish();
  // A pattern counts as matched when it selected something on either side.
  for (const std::string& pattern : firstselection.unmatched()) {
    const auto missed = secondselection.unmatched();
    if (std::find(missed.begin(), missed.end(), pattern) != missed.end()) {
      diagnose(shownpath(pattern), "matches no entry");
      code = exittrouble;
    }
  }
  return code;
}

} // namespace

void adddiffcommand(CLI::App& app, tcommands& commands) {
  // The fields are filled during parsing, after this function is done, so the callback holds a
  // share in them.
  auto options = std::make_shared<tdiffoptions>();
  CLI::App* sub = app.add_subcommand(
      "diff", "Show the paths whose extraction differs between two archives or directories");
  sub->add_flag("--json", options->json,
                "Print one JSON document: each difference with both sides' size, stored size "
                "and method, and the counts");
  sub->add_flag("--stat", options->stat, "Print counts and bytes per kind of difference only");
  sub->add_flag("-q,--quiet", options->quiet, "Print nothing; the exit code tells");
  addreadoptions(sub, options->read);
  sub->add_option("A", options->first, "The first archive or directory")
      ->required()
      ->option_text(" ");
  sub->add_option("B", options->second, "The second archive or directory")
      ->required()
      ->option_text(" ");
  sub->add_option("PATTERN", options->patterns,
                  "Only paths matching one of these (*, ?, [...]; a directory selects all "
                  "below it)")
      ->option_text(" ");
  sub->footer("Lines: \"+ PATH\" only in B, \"- PATH\" only in A, \"M PATH\" contents differ, "
              "\"T PATH\" a file in one and a directory in the other, \"! PATH: reason (SIDE)\" "
              "an entry that extraction refuses. Exit code 0: the same, 1: different, 2: "
              "trouble (damaged data, an unreadable file).\n\nExamples:\n"
              "  pck diff game-1.0.pck game-1.1.pck\n"
              "  pck diff game.pck extracted/\n"
              "  pck diff --stat old.pck new.pck 'textures/*'");
  commands.add(sub, [options] { return rundiff(*options); });
}
