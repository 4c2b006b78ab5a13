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

namespace {

// Holds the owner's lock around one positioning and read of the archive stream, and leaves it
// also when the read raises.
class tarchivelock {
public:
  explicit tarchivelock(tdiraccessfilebase& file) : file_(file) { file_.lockarchive(); }
  ~tarchivelock() { file_.unlockarchive(); }
  tarchivelock(const tarchivelock&) = delete;
  tarchivelock& operator=(const tarchivelock&) = delete;

private:
  tdiraccessfilebase& file_;
};

int32_t clampto32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Reads at a position of the entry's data in the archive stream. Positions are worked out in 64
// bits, so that a hostile offset cannot wrap round; positions outside the stream read nothing.
int32_t readarchive(tdiraccessfilearchive& file, int64_t position, void* buffer, int32_t count) {
  tarchivelock guard(file);
  int32_t got = file.archivestream->readat(int64_t{file.dataoffset} + position, buffer, count);
  return std::clamp(got, 0, std::max(count, 0));
}

// One request for converted bytes; raises "data error" when the converter found the data
// damaged, in which case nothing of the call counts.
int32_t convert(tstreamconversion& converter, void* buffer, int32_t room) {
  int32_t made = converter.getoutput(buffer, room);
  if (converter.errortype == conversiondataerror) {
    throw Exception("data error");
  }
  return std::clamp(made, 0, room);
}

// Tells when the converter can make no further progress, so that data that decode to fewer
// bytes than the entry's size end the read instead of asking for output forever. Stuck means: a
// request that made nothing while the converter needs input and none is left to hand over, or
// two such requests in a row with no input handed over between them while the converter still
// claims it can go on (inflate turns hasinput false on the second at the latest).
class tprogresswatch {
public:
  void inputgiven() { idle_ = 0; }
  bool stuck(int32_t made, tdiraccessfilearchive& file) {
    if (made > 0) {
      idle_ = 0;
      return false;
    }
    ++idle_;
    if (!file.converter->hasinput()) {
      return file.inputpos >= file.storedsize;
    }
    return idle_ >= 2;
  }

private:
  int32_t idle_ = 0;
};

// Hands the converter the next block when it has used up the one it holds.
template <class Refill>
void feed(tdiraccessfilearchive& file, tprogresswatch& watch, const Refill& refill) {
  if (!file.converter->hasinput()) {
    int32_t before = file.inputpos;
    refill();
    if (file.inputpos != before) {
      watch.inputgiven();
    }
  }
}

int32_t readstored(tdiraccessfilearchive& file, void* buffer, int32_t count) {
  int32_t got = readarchive(file, file.readpos, buffer, count);
  file.readpos += got;
  return got;
}

// Converts the entry into wholebuf as far as the read needs, then copies out of it; only bytes
// the converter produced are handed out.
template <class Refill>
int32_t readwhole(tdiraccessfilearchive& file, void* buffer, int32_t count, const Refill& refill) {
  const int64_t end = int64_t{file.readpos} + count;
  tprogresswatch watch;
  bool stuck = false;
  while (file.outputpos < end && !stuck) {
    refill();
    watch.inputgiven();
    do {
      int32_t made = convert(*file.converter, file.wholebuf.get() + file.outputpos,
                             file.entrysize - file.outputpos);
      file.outputpos += made;
      stuck = watch.stuck(made, file);
    } while (!stuck && file.converter->hasinput() && file.outputpos < file.entrysize);
    if (file.inputpos >= file.storedsize) {
      break;
    }
  }
  auto ready = static_cast<int32_t>(std::clamp<int64_t>(file.outputpos - file.readpos, 0, count));
  if (ready > 0) {
    std::memcpy(buffer, file.wholebuf.get() + file.readpos, static_cast<size_t>(ready));
  }
  file.readpos += ready;
  return ready;
}

// Converts and discards the bytes between the converter's output position and the read
// position; false when the converter stopped before reaching it.
template <class Refill>
bool skipahead(tdiraccessfilearchive& file, tprogresswatch& watch, const Refill& refill) {
  std::unique_ptr<unsigned char[]> scratch;
  while (file.outputpos < file.readpos) {
    if (!scratch) {
      scratch = std::make_unique_for_overwrite<unsigned char[]>(skipblocksize);
    }
    feed(file, watch, refill);
    int32_t made = convert(*file.converter, scratch.get(),
                           std::min(file.readpos - file.outputpos, skipblocksize));
    file.outputpos += made;
    if (watch.stuck(made, file)) {
      return false;
    }
  }
  return true;
}

// Converts straight into the caller's buffer, restarting the conversion after a backward seek
// and skipping ahead after a forward one.
template <class Refill>
int32_t readstreamed(tdiraccessfilearchive& file, void* buffer, int32_t count,
                     const Refill& refill) {
  if (file.readpos < file.outputpos) {
    file.outputpos = 0;
    file.inputpos = 0;
    file.converter->reset();
  }
  tprogresswatch watch;
  if (!skipahead(file, watch, refill)) {
    return 0;
  }
  const int64_t end = int64_t{file.readpos} + count;
  auto* out = static_cast<unsigned char*>(buffer);
  while (file.outputpos < end) {
    feed(file, watch, refill);
    int32_t made = convert(*file.converter, out + (file.outputpos - file.readpos),
                           clampto32(end - file.outputpos));
    file.outputpos += made;
    if (watch.stuck(made, file)) {
      break;
    }
  }
  int32_t produced = file.outputpos - file.readpos;
  file.readpos = file.outputpos;
  return produced;
}

// Sets up the conversion of a freshly registered converted entry; false when the converter
// failed to start.
bool startconversion(tdiraccessfilearchive& file, int32_t accessmode) {
  file.wholefile = accessmode == 2 && file.entrysize <= wholefilelimit;
  if (file.wholefile) {
    file.wholebuf = std::make_unique_for_overwrite<unsigned char[]>(
        static_cast<size_t>(std::max(file.entrysize, 0)));
  }
  file.inbuf = std::make_unique_for_overwrite<unsigned char[]>(inputblocksize);
  return file.converter->init();
}

} // namespace

std::unique_ptr<tdiraccessfilebase> tdiraccessarchive::openfile(const std::u16string& path) {
  lasterror = errorsuccess;
  ensureloaded();
  int32_t index = findentry(path);
  if (index < 0) {
    lasterror = errornotfound;
    return nullptr;
  }
  prepareentry(index);
  const tdbentry& entry = *entries[static_cast<size_t>(index)];
  if (entry.isdir) {
    lasterror = errorisdir;
    return nullptr;
  }
  if (entry.conversion == &conversionunsupported) {
    lasterror = errorunsupported;
    return nullptr;
  }
  if (entry.conversion == &conversionaccessdenied) {
    lasterror = erroraccessdenied;
    return nullptr;
  }
  auto file = std::make_unique<tdiraccessfilearchive>();
  file->archivestream = stream;
  if (entry.conversion) {
    file->converter = entry.conversion->create();
  }
  registerfile(file.get());
  file->dataoffset = entry.offset;
  file->entrysize = entry.size;
  file->storedsize = entry.storedsize;
  if (file->converter && !startconversion(*file, accessmode)) {
    lasterror = errorinitfailed; // the object is handed out all the same
  }
  return file;
}

int32_t tdiraccessfilearchive::Read(void* buffer, int32_t count) {
  if (!owner) {
    throw edirgone("diraccess object gone when trying to read");
  }
  count = clampto32(std::min<int64_t>(count, int64_t{entrysize} - readpos));
  if (count <= 0) {
    return 0;
  }
  if (!converter) {
    return readstored(*this, buffer, count);
  }
  auto refill = [this] { fillinput(); };
  return wholefile ? readwhole(*this, buffer, count, refill)
                   : readstreamed(*this, buffer, count, refill);
}

void tdiraccessfilearchive::fillinput() {
  // A negative stored size counts as no stored bytes.
  int32_t wanted =
      clampto32(std::clamp<int64_t>(int64_t{storedsize} - inputpos, 0, inputblocksize));
  int32_t got = readarchive(*this, inputpos, inbuf.get(), wanted);
  if (got != wanted) {
    throw Exception("did not read expected amount of bytes from source: " + std::to_string(got) +
                    " " + std::to_string(wanted));
  }
  if (wanted > 0) {
    converter->setinput(inbuf.get(), wanted);
    inputpos += wanted;
    if (inputpos == storedsize) {
      converter->endofinput();
    }
  }
}

int32_t tdiraccessfilearchive::Seek(int32_t offset, uint16_t origin) {
  int64_t position = readpos;
  switch (origin) {
  case seekfrombeginning:
    position = offset;
    break;
  case seekfromcurrent:
    position += offset;
    break;
  case seekfromend:
    position = int64_t{entrysize} + offset;
    break;
  default:
    break;
  }
  // No upper bound beyond what the position can hold: reads past the end return 0.
  readpos = static_cast<int32_t>(std::clamp<int64_t>(position, 0, INT32_MAX));
  return readpos;
}

tdiraccessfilearchive::~tdiraccessfilearchive() {
  converter.reset();
  wholebuf.reset();
  inbuf.reset();
}
