// pck convert: the command, the choice of formats, and the names of other formats' members
// judged by PCK's rules (one place for every format).
#include "pck/converttar.h"
#include "pck/convertzip.h"
#include "pck/foreignarchive.h"

#include <algorithm>
#include <map>
#include <set>

#include "creation/checks.h"
#include "pck/command.h"
#include "pck/diagnostics.h"
#include "pck/progress.h"
#include "platform/inputfile.h"

using namespace pckx;

namespace {

// unknown covers an input that cannot be opened, a bad --format and an output name that tells
// nothing; other is an input left for libarchive to recognise.
enum class tformat : uint8_t { unknown, pck, zip, tar, targz, tarxz, tarzst, other };

struct tconvertoptions {
  std::string in;
  std::string out;
  std::string format; // of OUT
  bool lossy = false;
  bool quiet = false;
  int level = 6;
  unsigned threads = 0;
};

const char* const convertfooter =
    R"(IN's format is found from its content: PCK, ZIP, or what libarchive reads
(tar, tar.gz, tar.xz, tar.zst, 7z, ...). OUT's format follows from its name
(.pck, .zip, .tar, .tar.gz/.tgz, .tar.xz/.txz, .tar.zst/.tzst) or --format.
One side is always PCK.

What OUT cannot hold (links, devices, empty directories, permissions, names
that would not come back) is listed with the reason and left out; the exit
code is then 1 unless --lossy is given. Modification times are never kept.

Examples:
  pck convert mod.zip mod.pck
  pck convert game.pck game.tar.zst)";

const std::map<std::string, tformat> formatnames = {
    {"pck", tformat::pck},      {"zip", tformat::zip},        {"tar", tformat::tar},
    {"tar.gz", tformat::targz}, {"tgz", tformat::targz},      {"tar.xz", tformat::tarxz},
    {"txz", tformat::tarxz},    {"tar.zst", tformat::tarzst}, {"tzst", tformat::tarzst},
};

// An explicit --format wins over the name, even when it is not a known one; the name is then not
// consulted.
tformat outputformat(const tconvertoptions& options) {
  if (!options.format.empty()) {
    auto found = formatnames.find(options.format);
    return found == formatnames.end() ? tformat::unknown : found->second;
  }
  // The longest known suffix of the name.
  tformat chosen = tformat::unknown;
  size_t longest = 0;
  for (const auto& [suffix, format] : formatnames) {
    // Something must stand before the dot: a.zip is 5 long and passes 5 > 4, while a file named
    // just .zip fails with 4 > 4. The dot in the compared suffix keeps a name such as myzip from
    // counting as ZIP.
    if (options.out.size() > suffix.size() + 1 && suffix.size() > longest &&
        options.out.ends_with("." + suffix)) {
      chosen = format;
      longest = suffix.size();
    }
  }
  return chosen;
}

// Judges by the first four bytes alone. A file shorter than that matches no signature and goes on
// as other, so it is left to the libarchive reader.
tformat inputformat(const std::string& path, std::string& error) {
  tsyserror code;
  std::unique_ptr<tinputfile> file = tinputfile::open(path, code);
  if (!file) {
    error = code.text();
    return tformat::unknown;
  }
  char magic[4] = {};
  int32_t got = file->readat(0, magic, 4);
  std::string start(magic, static_cast<size_t>(got));
  if (start == "PCKF") {
    return tformat::pck;
  }
  if (start == std::string("PK\3\4", 4) || start == std::string("PK\5\6", 4)) {
    return tformat::zip;
  }
  return tformat::other;
}

// A member's name as a PCK name, or "" when it has none that would come back (the reason in
// why); leading "./" go, as tar's own do.
std::string pckname(const std::string& name, std::string& why) {
  // Works on a view that shrinks from both ends, then checks each component: ./a/b/ gives a/b,
  // while a//b and a/../b are refused. The leading-slash test comes after the stripping, so .//a,
  // which becomes /a, is caught too.
  std::string_view rest = name;
  while (rest.starts_with("./")) {
    rest.remove_prefix(2);
  }
  while (rest.ends_with("/")) {
    rest.remove_suffix(1);
  }
  if (rest.empty() || rest == ".") {
    // The archive's own root, such as ./, ends here with why left empty; pckentries drops it in
    // silence if it is a directory.
    return "";
  }
  if (rest.starts_with("/")) {
    why = "an absolute path, which extraction would not write; left out";
    return "";
  }
  for (size_t start = 0;;) {
    size_t slash = rest.find('/', start);
    // At the last component slash is npos and the length becomes far too large, which substr cuts
    // to what is left.
    std::string_view part = rest.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != part.npos) {
      why = "an empty, \".\" or \"..\" component, which extraction refuses; left out";
      return "";
    }
    if (slash == rest.npos) {
      break;
    }
    start = slash + 1;
  }
  return std::string(rest);
}

// The files of a foreign archive as entries of the PCK archive, sorted by name: unsafe names,
// files replaced by a later member of the same name and empty directories are left out.
std::vector<tcarryentry> pckentries(tforeignarchive& source) {
  // The map does two jobs: it finds repeated names, and walked in order it gives the entries
  // sorted by name, which checkcarried and rewritearchive need.
  std::map<std::string, tcarryentry> files;
  std::set<std::string> directories;
  for (tforeignmember& member : source.members) {
    std::string why;
    std::string name = pckname(member.name, why);
    if (name.empty()) {
      if (!why.empty() || !member.directory) {
        source.leftout.push_back({member.name, why.empty() ? "no name; left out" : why});
      }
      continue;
    }
    if (member.directory) {
      directories.insert(name);
      continue;
    }
    // Set before the entry is copied into the map, so that the written name is the cleaned one and
    // not the member's.
    member.entry.write.name = name;
    // try_emplace leaves a present entry alone, so place still shows the earlier file when that is
    // reported as left out; only then does the later one take its place.
    auto [place, added] = files.try_emplace(name, member.entry);
    if (!added) {
      source.leftout.push_back(
          {place->second.shown, "replaced by a later member of the same name; left out"});
      place->second = member.entry;
    }
  }
  std::set<std::string> needed; // directories that hold files
  for (const auto& [name, entry] : files) {
    // Each slash ends one parent: a/b/c.txt adds a and a/b. Every level is needed, or a directory
    // holding only subdirectories with files would be called empty.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      needed.insert(name.substr(0, slash));
    }
  }
  for (const std::string& directory : directories) {
    if (!needed.count(directory)) {
      source.leftout.push_back({directory + "/", "an empty directory; PCK holds files only"});
    }
  }
  std::vector<tcarryentry> entries;
  for (auto& [name, entry] : files) {
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Called after the output is written, since the code it gives is the command's: 1 when something
// was left out, unless lossy is set, though the list is printed either way.
int reportleftout(std::vector<tleftout> leftout, const tconvertoptions& options) {
  std::stable_sort(leftout.begin(), leftout.end(),
                   [](const tleftout& a, const tleftout& b) { return a.path < b.path; });
  for (const tleftout& item : leftout) {
    diagnose(shownname(options.in) + ": " + shownname(item.path), item.reason);
  }
  return leftout.empty() || options.lossy ? exitdone : exitfailed;
}

int topck(const tconvertoptions& options, tformat in) {
  tforeignarchive source;
  // Declared outside the try block because the rewrite below still reads the entries spooled
  // there.
  std::unique_ptr<tspool> spool;
  try {
    spool = std::make_unique<tspool>(options.out);
    source = in == tformat::zip ? readzip(options.in, *spool) : readlibarchive(options.in, *spool);
  } catch (const esystemerror& error) {
    diagnose(shownname(error.path()), error.error().text());
    return exittrouble;
  } catch (const std::exception& error) {
    diagnose(shownname(options.in), std::string("cannot be read: ") + error.what());
    return exittrouble;
  }
  std::vector<tcarryentry> entries = pckentries(source);
  trewriteoptions rewrite;
  rewrite.archive = options.out;
  rewrite.write.level = options.level;
  rewrite.write.threads = options.threads;
  rewrite.quiet = options.quiet;
  // Checked here rather than through checkandrewrite, which makes its content without streams. A
  // refusal returns before the archive is written and before the left-out list is told.
  if (std::vector<tcreaterefusal> refusals = checkcarried(entries, rewrite.write);
      !refusals.empty()) {
    return refusewrite(std::move(refusals), options.out);
  }
  // There is no old archive, so entries here must not be carried or reencoded. The streams belong
  // to source, which therefore has to live as long as content.
  tcarrycontent content(entries, "", nullptr, source.streams.get());
  int code = rewritearchive(entries, content, rewrite);
  if (code != exitdone) {
    return code;
  }
  return reportleftout(std::move(source.leftout), options);
}

// Unlike topck, this goes straight to a format's own writer and not through tcarrycontent. An
// input that does not open gives 2, a failure while writing 1.
int frompck(const tconvertoptions& options, tformat out) {
  std::unique_ptr<tpckarchive> archive;
  try {
    archive = tpckarchive::open(options.in);
  } catch (const tpckerror& error) {
    diagnose(shownname(options.in), error.reason());
    return exittrouble;
  }
  tfilestatus status;
  filestatus(options.in, true, status);
  tpckfiles files = pckfiles(*archive);
  tprogressline line(tprogressline::wanted(options.quiet));
  tprogresscounts work;
  for (const auto& [path, index] : files.files) {
    ++work.entriestotal;
    // A negative size in the table counts as 0, so that the total does not shrink.
    work.bytestotal += std::max(0, archive->entries()[static_cast<size_t>(index)].size);
  }
  try {
    tprogresscounter progress(line.function(), work);
    if (out == tformat::zip) {
      writezip(*archive, options.in, files, options.out, status.modified, progress);
    } else {
      // Plain tar is what remains, since zip is taken above and runconvert lets neither pck nor
      // unknown through.
      const tcompression compression = out == tformat::targz    ? tcompression::gzip
                                       : out == tformat::tarxz  ? tcompression::xz
                                       : out == tformat::tarzst ? tcompression::zstd
                                                                : tcompression::none;
      writetar(*archive, files, options.out, compression, status.modified, progress);
    }
    // The progress line goes before reportleftout prints, or its messages would run into it.
    progress.finish();
    line.clear();
  } catch (const esystemerror& error) {
    diagnose(shownname(error.path()), error.error().text() + "; nothing written");
    return exitfailed;
  } catch (const std::exception& error) {
    diagnose(shownname(options.out), std::string(error.what()) + "; nothing written");
    return exitfailed;
  }
  return reportleftout(std::move(files.leftout), options);
}

int runconvert(const tconvertoptions& options) {
  const tformat out = outputformat(options);
  // unknown is an error here only for an explicit --format. From a name it merely means that the
  // name does not tell, which matters for a PCK input but not otherwise, as the output is then PCK
  // anyway.
  if (!options.format.empty() && out == tformat::unknown) {
    diagnose(options.format, "not a format convert writes (pck, zip, tar, tar.gz, tar.xz, "
                             "tar.zst)");
    return exittrouble;
  }
  std::string error;
  const tformat in = inputformat(options.in, error);
  if (in == tformat::unknown) {
    diagnose(shownname(options.in), error);
    return exittrouble;
  }
  if (in == tformat::pck) {
    if (out == tformat::pck || out == tformat::unknown) {
      diagnose(shownname(options.out), "give OUT a name ending in .zip, .tar, .tar.gz, .tar.xz "
                                       "or .tar.zst, or --format");
      return exittrouble;
    }
    return frompck(options, out);
  }
  if (out != tformat::pck && out != tformat::unknown) {
    diagnose(shownname(options.in), "not a PCK archive: one side of a conversion is PCK");
    return exittrouble;
  }
  return topck(options, in);
}

} // namespace

void addconvertcommand(CLI::App& app, tcommands& commands) {
  auto options = std::make_shared<tconvertoptions>();
  CLI::App* sub =
      app.add_subcommand("convert", "Convert between PCK and ZIP, tar (.gz, .xz, .zst) or 7z");
  sub->footer(convertfooter);
  sub->add_option("--format", options->format,
                  "OUT's format when its name does not tell: pck, zip, tar, tar.gz, tar.xz, "
                  "tar.zst")
      ->type_name("FORMAT");
  sub->add_flag("--lossy", options->lossy,
                "Exit code 0 even when something is left out (it is still listed)");
  // Registers -1 to -9 as short forms of --level. level is captured by value, since the callbacks
  // run after the loop is over; the empty group keeps them out of the help.
  for (int level = 1; level <= 9; ++level) {
    sub->add_flag_callback("-" + std::to_string(level),
                           [options, level] { options->level = level; })
        ->group("");
  }
  sub->add_option("--level", options->level,
                  "Deflate level, 1 to 9, for data that are not copied compressed; default 6")
      ->check(CLI::Range(1, 9).description(""))
      ->type_name("N");
  sub->add_option("--threads", options->threads, "Compressing threads (default: one per core)")
      ->group("");
  sub->add_flag("-q,--quiet", options->quiet, "No progress line");
  sub->add_option("IN", options->in, "The archive to convert")->required()->option_text(" ");
  sub->add_option("OUT", options->out, "The archive to write")->required()->option_text(" ");
  commands.add(sub, [options] { return runconvert(*options); });
}
