#include "creation/writeandverify.h"

#include "creation/atomicoutput.h"
#include "creation/verify.h"

using namespace pckx;

namespace {

tprogresscounts workof(const std::vector<tcreatefile>& files) {
  tprogresscounts work;
  work.entriestotal = static_cast<int64_t>(files.size());
  for (const tcreatefile& file : files) {
    work.bytestotal += file.size;
  }
  return work;
}

} // namespace

std::string writeandverify(tatomicfile& file, const std::vector<tpckwriteentry>& entries,
                           tpckcontent& content, const std::vector<tcreatefile>& files,
                           const tpckwriteoptions& options, const std::function<void()>& written,
                           const tprogressfunction& progress) {
  tprogresscounter counter(progress, workof(files));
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
