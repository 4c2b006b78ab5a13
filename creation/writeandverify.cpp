#include "creation/writeandverify.h"

#include "creation/atomicoutput.h"
#include "creation/verify.h"

using namespace pckx;

std::string writeandverify(tatomicfile& file, const std::vector<tpckwriteentry>& entries,
                           tpckcontent& content, const std::vector<tcreatefile>& files,
                           const tpckwriteoptions& options, const std::function<void()>& written) {
  tatomicoutput output(file);
  writepck(entries, content, output, options);
  if (written) {
    written();
  }
  return verifyarchive(file.temporaryname(), files, options.shortlayout);
}
