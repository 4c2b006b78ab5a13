#include "pck/entryinfo.h"

#include "platform/codepage.h"

using namespace pckx;

bool findentryinfo(tdiraccessarchive& archive, const std::string& child, tentryinfo& info) {
  int32_t index = archive.findentry(ansitowide(child));
  if (index < 0 || !archive.entries[static_cast<size_t>(index)]) {
    return false;
  }
  const tdbentry& entry = *archive.entries[static_cast<size_t>(index)];
  info.storedsize = entry.storedsize;
  info.offset = entry.offset;
  if (entry.conversion == nullptr) {
    info.method = "stored";
  } else if (entry.conversion == &conversionunsupported ||
             entry.conversion == &conversionaccessdenied) {
    info.method = "unsupported";
  } else {
    info.method = "deflate";
  }
  // A name read as UTF-8 (7-bit text included) comes back as the bytes stored; one read as
  // Windows-1252 does not, since its bytes were no UTF-8.
  info.encoding = entry.rawname == child ? "utf-8" : "windows-1252";
  return true;
}
