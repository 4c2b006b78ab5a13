#include "diraccess/Unitdiraccessarchive.h"

#include <algorithm>
#include <cstring>

#include "diraccess/Unitutf8.h"
#include "platform/codepage.h"

const tstreamconversionclass conversionunsupported{nullptr};
const tstreamconversionclass conversionaccessdenied{nullptr};

void tdirliststatedeleter::operator()(tdirliststate* state) const { delete state; }

// ---------------------------------------------------------------------------------------------
// Entry table and lookup

namespace {

struct scopedlock {
  explicit scopedlock(tlockobject* lock) : lock_(lock) { lock_->acquire(); }
  ~scopedlock() { lock_->release(); }
  scopedlock(const scopedlock&) = delete;
  scopedlock& operator=(const scopedlock&) = delete;

private:
  tlockobject* lock_;
};

bool isroot(const std::u16string& path) {
  std::string narrow = widetoansi(path);
  return narrow.empty() || narrow == "/";
}

} // namespace

std::string foldedform(const std::u16string& text) { return asciilower(widetoansi(text)); }

tdiraccessarchive::~tdiraccessarchive() {
  scopedlock guard(lock);
  entries.clear();
  if (ownsstream) {
    delete stream; // owned only when the creator said so
  }
  stream = nullptr;
}

bool tdiraccessarchive::init() { return false; }

void tdiraccessarchive::prepareentry(int32_t) {}

std::unique_ptr<tdbentry> tdiraccessarchive::newentry() { return std::make_unique<tdbentry>(); }

void tdiraccessarchive::readdirectory() {}

void tdiraccessarchive::ensureloaded() {
  scopedlock guard(lock);
  if (entries.empty()) {
    readdirectory();
  }
}

int32_t tdiraccessarchive::findentry(const std::u16string& path) const {
  auto count = static_cast<int32_t>(entries.size());
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i] && entries[i]->name == path) {
      return i;
    }
  }
  std::string folded = foldedform(path);
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i] && foldedform(entries[i]->name) == folded) {
      return i;
    }
  }
  return -1;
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
  std::string folded = foldedform(path);
  for (const auto& entry : entries) {
    if (entry && foldedform(entry->name) == folded) {
      fillentryinfo(*entry, info);
      return 0;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Directory listing

int32_t tdiraccessarchive::findfirst(const std::u16string&, tdiraccessentry& info) {
  ensureloaded();
  info.liststate.reset();
  return 1;
}

int32_t tdiraccessarchive::findnext(tdiraccessentry&) { return 1; }

void tdiraccessarchive::findclose(tdiraccessentry& info) { info.liststate.reset(); }

// ---------------------------------------------------------------------------------------------
// Directory fix-up

void tdiraccessarchive::fixdirectory() {}

void tdiraccessarchive::dropnegative() {}

void tdiraccessarchive::checklevel(const std::u16string&, int32_t, int32_t) {}

void tdiraccessarchive::sortentries() {}

void tdiraccessarchive::insertdirectories() {}

// ---------------------------------------------------------------------------------------------
// Entry name decoding

void tdiraccessarchive::decodenames() {
  for (auto& entry : entries) {
    if (!entry) {
      continue;
    }
    const std::string& raw = entry->rawname;
    if (!hashighbytes(raw)) {
      // 7-bit text: each byte is the code unit of the same value.
      entry->name.assign(raw.begin(), raw.end());
    } else if (utf8decodeinto(raw, entry->name) != utf8fault::none) {
      // A legacy 8-bit name: only the strict decoder's refusal tells it from UTF-8.
      entry->name = ansitowide(raw);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Archive file reader

std::unique_ptr<tdiraccessfilebase> tdiraccessarchive::openfile(const std::u16string& path) {
  lasterror = errorsuccess;
  ensureloaded();
  if (findentry(path) < 0) {
    lasterror = errornotfound;
  }
  return nullptr;
}

int32_t tdiraccessfilearchive::Read(void*, int32_t) { return 0; }

int32_t tdiraccessfilearchive::Seek(int32_t, uint16_t) { return readpos; }

tdiraccessfilearchive::~tdiraccessfilearchive() = default;
