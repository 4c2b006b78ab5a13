// Writing for Python: pck create's checks, its byte order of names and the library's writer, the
// archive written under a temporary name, read back and renamed into place.
#include <algorithm>
#include <cstring>

#include "format/writer.h"
#include "pck/atomicoutput.h"
#include "pck/createcheck.h"
#include "pck/createscan.h"
#include "pck/createverify.h"
#include "platform/atomicfile.h"
#include "platform/filetree.h"
#include "platform/inputfile.h"
#include "python/pckxmodule.h"

using namespace pckx;

namespace pckxpython {

namespace {

// Bytes given by the script, shared by every piece's stream rather than copied for each.
class tsharedbytes : public tstream {
public:
  explicit tsharedbytes(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  int32_t Read(void* buffer, int32_t count) override {
    int32_t got = readat(position_, buffer, count);
    position_ += got;
    return got;
  }
  int32_t Seek(int32_t offset, uint16_t origin) override {
    int64_t from = origin == seekfrombeginning ? 0
                   : origin == seekfromcurrent ? position_
                                               : static_cast<int64_t>(data_->size());
    position_ = std::max<int64_t>(0, from + offset);
    return static_cast<int32_t>(position_);
  }
  int32_t readat(int64_t position, void* buffer, int32_t count) override {
    int64_t size = static_cast<int64_t>(data_->size());
    if (position >= size || count <= 0) {
      return 0;
    }
    int64_t got = std::min<int64_t>(count, size - position);
    std::memcpy(buffer, data_->data() + position, static_cast<size_t>(got));
    return static_cast<int32_t>(got);
  }

private:
  std::shared_ptr<const std::string> data_;
  int64_t position_ = 0;
};

class tsourcecontent : public tpckcontent {
public:
  explicit tsourcecontent(const std::vector<twritesource>& sources) : sources_(sources) {}
  std::unique_ptr<tstream> open(size_t index) override {
    const twritesource& source = sources_[index];
    if (!source.frompath) {
      return std::make_unique<tsharedbytes>(source.data);
    }
    tsyserror error;
    std::unique_ptr<tinputfile> file = tinputfile::open(source.path, error);
    if (!file) {
      throw esystemerror(source.path, error);
    }
    return file;
  }

private:
  const std::vector<twritesource>& sources_;
};

tpckwriteoptions optionsof(const twriteparams& params) {
  tpckwriteoptions options;
  options.shortlayout = params.layout == 12;
  options.level = std::max(params.level, 1);
  options.threads = params.threads;
  return options;
}

std::vector<tpckwriteentry> entriesof(const std::vector<tcreatefile>& files,
                                      const twriteparams& params) {
  const tpckmethod method = params.level == 0 ? tpckmethod::stored : tpckmethod::smaller;
  std::vector<tpckwriteentry> entries;
  for (const tcreatefile& file : files) {
    entries.push_back({file.name, file.size, method});
  }
  return entries;
}

using trefusals = std::vector<std::pair<std::string, std::string>>;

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

// files and sources in the same order; files' paths name the entries in refusals.
// refusals: those found before, which the checks' own join.
void writefiles(const std::string& path, const std::vector<tcreatefile>& files,
                const std::vector<twritesource>& sources, const twriteparams& params,
                std::vector<tcreaterefusal> refusals = {}) {
  if (params.layout != 20 && params.layout != 12) {
    throw std::invalid_argument("layout must be 20 or 12");
  }
  if (params.level < 0 || params.level > 9) {
    throw std::invalid_argument("level must be 0 to 9");
  }
  tpckwriteoptions options = optionsof(params);
  std::vector<tpckwriteentry> entries = entriesof(files, params);
  for (tcreaterefusal& refusal : checkfiles(files, ".", entries, options)) {
    refusals.push_back(std::move(refusal));
  }
  refuseany(refusals);
  tatomicfile file(path);
  tatomicoutput output(file);
  tsourcecontent content(sources);
  try {
    writepck(entries, content, output, options);
  } catch (const epckwrite& error) {
    throw erefused({{files[error.finding.index].path, error.what()}});
  }
  if (std::string wrong = verifyarchive(file.temporaryname(), files, options.shortlayout);
      !wrong.empty()) {
    throw erefused({{path, wrong}});
  }
  file.commit();
}

} // namespace

void writesources(const std::string& path, std::vector<twritesource> sources,
                  const twriteparams& params) {
  std::stable_sort(sources.begin(), sources.end(),
                   [](const twritesource& a, const twritesource& b) { return a.name < b.name; });
  std::vector<tcreatefile> files;
  std::vector<tcreaterefusal> refusals;
  for (size_t index = 0; index < sources.size(); ++index) {
    const twritesource& source = sources[index];
    int64_t size = source.data ? static_cast<int64_t>(source.data->size()) : 0;
    if (source.frompath) {
      tfilestatus status;
      if (tsyserror error = filestatus(source.path, true, status)) {
        throw esystemerror(source.path, error);
      }
      size = status.size;
    }
    if (index > 0 && sources[index - 1].name == source.name) {
      refusals.push_back({source.name, "name given twice"});
    }
    files.push_back({source.name, source.frompath ? source.path : source.name, size});
  }
  writefiles(path, files, sources, params, std::move(refusals));
}

tcreated createfrom(const std::string& path, const std::vector<std::string>& paths,
                    const std::string& base, const twriteparams& params) {
  tcreatescanoptions scanoptions;
  scanoptions.base = base;
  tfilestatus existing;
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
  std::vector<twritesource> sources;
  for (const tcreatefile& file : scan.files) {
    sources.push_back({file.name, file.path, nullptr, true});
    created.names.push_back(file.name);
  }
  writefiles(path, scan.files, sources, params, scan.refusals);
  return created;
}

} // namespace pckxpython
