#include "extraction/walk.h"

#include <array>

#include "extraction/pathrules.h"
#include "platform/codepage.h"

namespace pckx {

void walkarchive(tdiraccessbase& archive, const std::u16string& path, twalkvisitor& visitor) {
  std::string parent = widetoansi(path);
  tdiraccessentry info;
  int32_t result = archive.findfirst(path, info);
  while (result == 0) {
    std::string child = parent + "/" + widetoansi(info.name);
    std::string local = tolocalpath(child);
    twalkentry entry{info, child, local};
    if (std::optional<tfailure> why = refusal(child, local)) {
      visitor.refused(entry, *why);
    } else if (info.isdir) {
      visitor.directory(entry);
      walkarchive(archive, ansitowide(child), visitor);
    } else {
      visitor.file(entry);
    }
    result = archive.findnext(info);
  }
  archive.findclose(info);
}

const char* extractfile(tdiraccessbase& archive, const twalkentry& entry, toutputside* output,
                        tcopyprogress* progress, tprefetcher* ahead) {
  std::u16string path = ansitowide(entry.child);
  std::unique_ptr<tdiraccessfilebase> file = ahead ? ahead->openfile(path) : archive.openfile(path);
  if (!file) {
    return openfailuretext(archive.lasterror);
  }
  std::unique_ptr<toutputfilebase> out;
  if (output) {
    out = output->createfile(entry.local);
    out->expect(entry.info.size);
  }
  std::array<char, copyblocksize> scratch;
  int64_t copied = copyentry(*file, out.get(), scratch, progress);
  file.reset();
  return copied < entry.info.size ? failuretext(tfailure::truncated) : nullptr;
}

} // namespace pckx
