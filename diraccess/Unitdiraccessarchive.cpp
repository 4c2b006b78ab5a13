// The archive object: its construction and destruction, the loading of its table, path lookup,
// stat and the decoding of entry names. The other concerns of the engine have files of their own:
// the lookup index (_index), listing (_listing), the directory fix-up (_fixup, with its sort in
// _sort) and the file reader (_reader, with the converter pump in _pump, the archive bytes in
// _source and the read-ahead in _readahead). Where one of them departs from the plain step-by-step
// forms that the tests keep (tests/reference), its opening block says why, with the figure that
// justifies it.
//
// Loading: the first operation that needs the table has the driver read it (readdirectory,
// under the lock) and then indexes it. The index answers for the table as it was loaded; whoever
// changes the table afterwards by other means drops it with invalidateindex.
#include "diraccess/Unitdiraccessarchive.h"

#include "diraccess/Unitdiraccessarchive_index.h"
#include "platform/codepage.h"
#include "text/names.h"

namespace pckx {

const tstreamconversionclass conversionaccessdenied{nullptr};

std::string foldedform(std::u16string_view text) {
  return asciilower(widetoansi(text));
}

tdiraccessarchive::tdiraccessarchive() = default;

tdiraccessarchive::~tdiraccessarchive() {
  tlockguard guard(lock);
  index_.reset();
  entries.clear();
  if (ownsstream) {
    delete stream; // owned only when the creator said so
  }
  stream = nullptr;
}

bool tdiraccessarchive::init() {
  return false;
}

void tdiraccessarchive::prepareentry(int32_t) {}

std::unique_ptr<tdbentry> tdiraccessarchive::newentry() {
  return std::make_unique<tdbentry>();
}

void tdiraccessarchive::readdirectory() {}

void tdiraccessarchive::ensureloaded() {
  tlockguard guard(lock);
  if (entries.empty()) {
    index_.reset();
    readdirectory();
  }
  if (!index_) {
    index_ = std::make_unique<tarchiveindex>(entries);
  }
}

void tdiraccessarchive::invalidateindex() {
  tlockguard guard(lock);
  index_.reset();
}

bool tdiraccessarchive::isroot(const std::u16string& path) {
  std::string narrow = widetoansi(path);
  return narrow.empty() || narrow == "/";
}

int32_t tdiraccessarchive::firstfolded(const std::string& folded) const {
  return index_ ? index_->firstfolded(folded) : -1;
}

// The exact pass wins over an earlier entry that matches only when folded.
int32_t tdiraccessarchive::findentry(const std::u16string& path) const {
  if (!index_) {
    return -1;
  }
  int32_t index = index_->firstexact(path);
  return index >= 0 ? index : index_->firstfolded(foldedform(path));
}

void tdiraccessarchive::fillentryinfo(const tdbentry& entry, tdiraccessentry& info) const {
  info.name = extractname(entry.name);
  info.size = entry.size;
  info.isdir = entry.isdir;
  info.time = entry.time;
  info.attributes = entry.attributes;
}

int32_t tdiraccessarchive::stat(const std::u16string& path, tdiraccessentry& info) {
  ensureloaded();
  if (isroot(path)) {
    info.name.clear();
    info.size = 0;
    info.time = 0;
    info.attributes = 0;
    info.isdir = true;
    return 0;
  }
  int32_t index = firstfolded(foldedform(path));
  if (index < 0) {
    return 1;
  }
  fillentryinfo(*entries[index], info);
  return 0;
}

void tdiraccessarchive::decodenames() {
  for (auto& entry : entries) {
    if (!entry) {
      continue;
    }
    entry->name = widename(entry->rawname);
  }
}

} // namespace pckx
