// pck hash --check: a list of checksums checked against an archive's files, with the lines and
// warnings of the coreutils checksum tools' check.
#include <string_view>
#include <unordered_map>

#include "compare/checksums.h"
#include "compare/hashing.h"
#include "extraction/extractdir.h"
#include "extraction/shown.h"
#include "pck/diagnostics.h"
#include "pck/hash.h"
#include "platform/filetree.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// The list's bytes; false after a diagnostic.
bool readlist(const std::string& path, std::string& text) {
  // The size taken here sets the length of the buffer that the file is then read into.
  tfilestatus status;
  if (tsyserror error = filestatus(path, true, status)) {
    diagnose(shownpath(path), error.text());
    return false;
  }
  try {
    std::unique_ptr<tbytes> bytes = openfilebytes(path, status.size);
    text.resize(static_cast<size_t>(status.size));
    size_t done = 0;
    // A read may bring fewer bytes than asked, so done moves on by what came, and the loop ends at
    // the first read that returns 0.
    while (size_t got = bytes->read(text.data() + done, text.size() - done)) {
      done += got;
    }
  } catch (const tsourceerror& error) {
    diagnose(shownpath(path), error.what());
    return false;
  }
  return true;
}

// Splits at each newline and drops it. A last line needs no newline, and a final one adds no empty
// line: "a\nb\n" and "a\nb" both give "a" and "b". A blank line in between stays as an empty
// string, and a carriage return stays on its line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    all.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return all;
}

// "1 line is", "2 lines are".
std::string counted(int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Every result adds one to checked, and at most one to either unreadable or mismatched.
struct tcounts {
  int64_t improper = 0, unreadable = 0, mismatched = 0, checked = 0;
};

// Looks up listed paths among the side's files and tells how each compares. It keeps references to
// side and options, and pointers to the source's items, so all of these must outlive it unmoved.
// counts is complete once check has returned.
class tchecker {
public:
  // The algorithm must already be one that digestkind knows, as its result is dereferenced without
  // a test.
  tchecker(tside& side, const thashoptions& options)
      : side_(side), options_(options), kind_(*digestkind(options.algorithm)) {
    for (const titem& item : side.source->items()) {
      // Directories stay out, so a listed path that names one ends as "no such file".
      if (!item.directory) {
        files_.try_emplace(item.path, &item); // a repeated name: its first entry
      }
    }
  }

  // The files are hashed on both cores, as pck hash does, and told in the list's order.
  void check(const std::vector<tchecksum>& sums) {
    // Runs parallel to sums: a path that is not found keeps its place as a null, so one index
    // serves both vectors in the callbacks below.
    std::vector<const titem*> files;
    for (const tchecksum& sum : sums) {
      files.push_back(find(sum.path));
    }
    int threads = defaultwalkthreads() == twalkthreads::two ? 2 : 1;
    hashinorder(
        sums.size(), threads, kind_,
        [&](size_t at) { return files[at] ? side_.source->facts(*files[at]).size : 0; },
        [&](size_t at) { return open(files[at]); },
        [&](size_t at, const thashed& result) { checkone(sums[at], result); });
  }

  tcounts counts;

private:
  const titem* find(const std::string& path) const {
    auto found = files_.find(path);
    return found == files_.end() ? nullptr : found->second;
  }

  // Gives the reason for a file that cannot be hashed as an exception, where the size callback
  // just gives 0 for a missing one. A refused file is not read although the archive holds it.
  std::unique_ptr<tbytes> open(const titem* file) {
    if (!file) {
      throw tsourceerror("no such file");
    }
    if (file->refusal()) {
      throw tsourceerror(std::string(file->refusal()) + ", not extracted");
    }
    return side_.source->open(*file);
  }

  // Trouble is looked at first, since without a whole read there is no digest to compare. The
  // quiet option silences only the OK lines; failures are printed regardless.
  void checkone(const tchecksum& sum, const thashed& result) {
    ++counts.checked;
    std::string name = checkedname(sum.path);
    if (!result.trouble.empty()) {
      diagnose(shownpath(sum.path), result.trouble);
      stdstreams::out(name + ": FAILED open or read\n");
      ++counts.unreadable;
      return;
    }
    const std::string& digest = result.hex;
    // The digests are compared as text, so both need the same letter case.
    if (digest != sum.hex) {
      stdstreams::out(name + ": FAILED\n");
      ++counts.mismatched;
    } else if (!options_.quiet) {
      stdstreams::out(name + ": OK\n");
    }
  }

  tside& side_;
  const thashoptions& options_;
  tdigestkind kind_;
  std::unordered_map<std::string_view, const titem*> files_; // the paths are the source's
};

} // namespace

// Improper lines are counted and passed over, and do not change the exit code: with three lines,
// one of them malformed and two matching, the result is a warning and exitdone.
int runhashcheck(tside& side, const thashoptions& options) {
  std::string text;
  if (!readlist(options.check, text)) {
    return exittrouble;
  }
  tchecker checker(side, options);
  std::vector<tchecksum> sums;
  int64_t improper = 0;
  for (const std::string& line : lines(text)) {
    if (std::optional<tchecksum> sum =
            parsechecksum(line, digesthexlength(*digestkind(options.algorithm)))) {
      sums.push_back(*sum);
    } else {
      ++improper;
    }
  }
  // An empty list ends here as well, before any file is hashed.
  if (sums.empty()) {
    diagnose(shownpath(options.check), "no properly formatted checksum lines found");
    return exitfailed;
  }
  checker.check(sums);
  const tcounts& counts = checker.counts;
  // The result lines go out first, so that the warnings follow them where both streams reach one
  // terminal.
  stdstreams::flushout();
  if (improper > 0) {
    diagnose("WARNING", counted(improper, "line is", "lines are") + " improperly formatted");
  }
  if (counts.unreadable > 0) {
    diagnose("WARNING",
             counted(counts.unreadable, "listed file", "listed files") + " could not be read");
  }
  if (counts.mismatched > 0) {
    diagnose("WARNING", counted(counts.mismatched, "computed checksum", "computed checksums") +
                            " did NOT match");
  }
  return counts.unreadable + counts.mismatched > 0 ? exitfailed : exitdone;
}
