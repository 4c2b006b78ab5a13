#include "creation/writeandverify.h"

#include "creation/atomicoutput.h"
#include "creation/verify.h"

using namespace pckx;

namespace {

// In the writer's own measure: the bytes read from each entry's source, which for an entry
// carried over as it is stored are its stored bytes.
tprogresscounts workof(const std::vector<tpckwriteentry>& entries) {
  tprogresscounts work;
  work.entriestotal = static_cast<int64_t>(entries.size());
  for (const tpckwriteentry& entry : entries) {
    work.bytestotal += entry.sourcesize();
  }
  return work;
}

} // namespace

std::string writeandverify(tatomicfile& file, const std::vector<tpckwriteentry>& entries,
                           tpckcontent& content, const std::vector<tcreatefile>& files,
                           const tpckwriteoptions& options, const std::function<void()>& written,
                           const tprogressfunction& progress) {
  tprogresscounter counter(progress, workof(entries));
  tpckwriteoptions told = options;
  told.progress = [&options, &counter](int64_t bytes, size_t entriesdone) {
    if (options.progress) {
      options.progress(bytes, entriesdone);
    }
    counter.reached(bytes, static_cast<int64_t>(entriesdone));
  };
  tatomicoutput output(file);
  writepck(entries, content, output, told);
  counter.finish();
  if (written) {
    written();
  }
  return verifyarchive(file.temporaryname(), files, options.shortlayout);
}
