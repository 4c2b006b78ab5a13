// Writing for Python: the checks of pck create, its byte order of names and the library's
// writer, the archive written under a temporary name, read back and renamed into place.
#include <algorithm>

#include "creation/checks.h"
#include "creation/content.h"
#include "creation/scan.h"
#include "creation/writeandverify.h"
#include "platform/atomicfile.h"
#include "platform/filetree.h"
#include "python/pckxmodule.h"

using namespace pckx;

namespace pckxpython {

namespace {

// Both ways in, writesources with named data or paths and createfrom with a tree scan, reduce to
// one list of files that writefiles checks, packs and commits. Refusals met while gathering are
// passed on rather than thrown, so that refuseany reports them together with those of the checks.
// The target is replaced only by the commit at the end of writefiles, so an exception thrown
// earlier skips it.
tpacking packingof(const twriteparams& params) {
  return {params.level, false, params.layout == 12, params.threads};
}

using trefusals = std::vector<std::pair<std::string, std::string>>;

// Returns when nothing was found, else throws them all at once, ordered by path and then by
// reason: (b, x), (a, z), (a, y) come out as (a, y), (a, z), (b, x).
void refuseany(const std::vector<tcreaterefusal>& found) {
  if (found.empty()) {
    return;
  }
  trefusals refusals;
  for (const tcreaterefusal& refusal : found) {
    refusals.emplace_back(refusal.path, refusal.reason);
  }
  std::stable_sort(refusals.begin(), refusals.end());
  throw erefused(std::move(refusals));
}

// files and bytes in the same order (bytes: the data of those not read from disk); files' paths
// name the entries in refusals. refusals: those found before, which the checks' own join.
void writefiles(const std::string& path, const std::vector<tcreatefile>& files,
                std::vector<std::shared_ptr<const std::string>> bytes, const twriteparams& params,
                std::vector<tcreaterefusal> refusals = {}) {
  if (params.layout != 20 && params.layout != 12) {
    throw std::invalid_argument("layout must be 20 or 12");
  }
  if (params.level < 0 || params.level > 9) {
    throw std::invalid_argument("level must be 0 to 9");
  }
  tpckwriteoptions options = writeoptions(packingof(params));
  std::vector<tpckwriteentry> entries = writeentries(files, packingof(params));
  // Checked before tatomicfile is made, so a refused request never gets as far as the output file.
  refuseany(checkcreate(std::move(refusals), files, ".", entries, options));
  tatomicfile file(path);
  tcreatecontent content(files, std::move(bytes));
  std::string wrong;
  try {
    wrong = writeandverify(file, entries, content, files, options, {}, params.progress);
  } catch (const epckwrite& error) {
    // The finding's index is used on files, so entries must keep the order of files.
    throw erefused({{files[error.finding.index].path, error.what()}});
  }
  // A non-empty text is a failure of the archive as a whole, so it is reported under the archive's
  // path and the commit is not reached.
  if (!wrong.empty()) {
    throw erefused({{path, wrong}});
  }
  file.commit();
}

} // namespace

void writesources(const std::string& path, std::vector<twritesource> sources,
                  const twriteparams& params) {
  // Names compare as unsigned bytes, so "Z" sorts before "a". Sorting also puts equal names side
  // by side, which the duplicate test below relies on.
  std::stable_sort(sources.begin(), sources.end(),
                   [](const twritesource& a, const twritesource& b) { return a.name < b.name; });
  std::vector<tcreatefile> files;
  std::vector<std::shared_ptr<const std::string>> bytes;
  std::vector<tcreaterefusal> refusals;
  for (size_t index = 0; index < sources.size(); ++index) {
    const twritesource& source = sources[index];
    int64_t size = source.data ? static_cast<int64_t>(source.data->size()) : 0;
    if (source.frompath) {
      tfilestatus status;
      // A source that cannot be examined ends the call at once, unlike a repeated name, which is
      // gathered.
      if (tsyserror error = filestatus(source.path, true, status)) {
        throw esystemerror(source.path, error);
      }
      size = status.size;
    }
    // Each repeat after the first is refused: three equal names give two refusals. The entry is
    // still added below, so that files and bytes stay parallel.
    if (index > 0 && sources[index - 1].name == source.name) {
      refusals.push_back({source.name, "name given twice"});
    }
    files.push_back({source.name, source.frompath ? source.path : source.name, size});
    bytes.push_back(source.frompath ? nullptr : source.data);
  }
  writefiles(path, files, std::move(bytes), params, std::move(refusals));
}

tcreated createfrom(const std::string& path, const std::vector<std::string>& paths,
                    const std::string& base, const twriteparams& params) {
  tcreatescanoptions scanoptions;
  scanoptions.base = base;
  tfilestatus existing;
  // A failed status is no error here, for the archive need not exist yet. An existing one must not
  // be a directory, and its identity is given to the scan.
  if (!filestatus(path, true, existing)) {
    if (existing.kind == tfilekind::directory) {
      throw esystemerror(path, tsyserror::of(tsyskind::isdirectory));
    }
    scanoptions.archive = existing.identity;
  }
  tcreatescan scan = scantree(paths, scanoptions);
  tcreated created;
  for (const tcreaterefusal& warning : scan.warnings) {
    created.leftout.emplace_back(warning.path, warning.reason);
  }
  for (const tcreatefile& file : scan.files) {
    created.names.push_back(file.name);
  }
  // No bytes are passed, as scanned files are read from disk. The names and warnings reach the
  // caller only if this returns without throwing.
  writefiles(path, scan.files, {}, params, scan.refusals);
  return created;
}

} // namespace pckxpython
