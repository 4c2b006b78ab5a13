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

namespace {

// Longest listing prefix, in bytes of its 8-bit form.
constexpr size_t maxprefixbytes = 255;

// How many of text's first limit bytes can be kept without splitting a character: the 8-bit
// form is UTF-8, and a half character would widen into other characters than the name holds.
size_t wholecharacters(const std::string& text, size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

// What the members of the directory stored as name begin with: its 8-bit form, cut to 255 bytes
// or else followed by "/", widened again.
std::u16string listprefix(const std::u16string& name) {
  std::string text = widetoansi(name);
  if (text.size() < maxprefixbytes) {
    text += '/';
  } else {
    text.resize(wholecharacters(text, maxprefixbytes));
  }
  return ansitowide(text);
}

bool beginswith(const tdbentry* entry, const std::u16string& prefix, size_t length) {
  return entry && std::u16string_view(entry->name)
                      .starts_with(std::u16string_view(prefix).substr(0, length));
}

// Index of the first entry whose folded name is folded, or -1.
int32_t firstfolded(const std::vector<std::unique_ptr<tdbentry>>& entries,
                    const std::string& folded) {
  auto count = static_cast<int32_t>(entries.size());
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i] && foldedform(entries[i]->name) == folded) {
      return i;
    }
  }
  return -1;
}

} // namespace

int32_t tdiraccessarchive::findfirst(const std::u16string& path, tdiraccessentry& info) {
  ensureloaded();
  info.liststate.reset();
  std::u16string lowered = ansitowide(asciilower(widetoansi(path)));
  std::u16string prefix = u"/";
  int32_t next = 0;
  if (!isroot(lowered)) {
    int32_t index = firstfolded(entries, foldedform(lowered));
    if (index < 0) {
      return 1;
    }
    prefix = listprefix(entries[index]->name);
    next = index + 1;
  }
  auto length = static_cast<int32_t>(prefix.size());
  info.liststate.reset(new tdirliststate{std::move(prefix), length, next});
  return findnext(info);
}

int32_t tdiraccessarchive::findnext(tdiraccessentry& info) {
  tdirliststate* state = info.liststate.get();
  if (!state || state->next >= static_cast<int32_t>(entries.size())) {
    return 1;
  }
  const tdbentry* entry = entries[state->next].get();
  if (!beginswith(entry, state->prefix, static_cast<size_t>(state->prefixlength))) {
    return 1; // next stays, so the listing stays exhausted
  }
  fillentryinfo(*entry, info);
  ++state->next;
  if (entry->isdir) {
    std::u16string skip = listprefix(entry->name);
    auto count = static_cast<int32_t>(entries.size());
    while (state->next < count && beginswith(entries[state->next].get(), skip, skip.size())) {
      ++state->next;
    }
  }
  return 0;
}

void tdiraccessarchive::findclose(tdiraccessentry& info) { info.liststate.reset(); }

// ---------------------------------------------------------------------------------------------
// Directory fix-up

namespace {

using tentrytable = std::vector<std::unique_ptr<tdbentry>>;

// Most code units of a name that the fix-up looks at behind a directory's path.
constexpr size_t maxremainder = 9999;

// What the check compares of the remainder of name behind its first skip code units (at most
// 9999 code units): the 8-bit form of its first component with the "/" that ends it, or of the
// whole remainder when it holds no "/". Whether a remainder begins with a component, or equals
// one without its "/", shows in this head alone, and a cut behind a "/" never splits a character.
std::string remainderhead(const std::u16string& name, size_t skip) {
  if (skip >= name.size()) {
    return {};
  }
  std::u16string_view rest = std::u16string_view(name).substr(skip, maxremainder);
  size_t slash = rest.find(u'/');
  return widetoansi(slash == std::u16string_view::npos ? rest : rest.substr(0, slash + 1));
}

// One partition of the quicksort around the name of the middle entry. The pivot is the entry
// itself: its object stays where it is while the slots that point to it are swapped.
void partition(tentrytable& table, int32_t& i, int32_t& j) {
  const std::u16string& pivot = table[(i + j) / 2]->name;
  do {
    while (table[i]->name < pivot) {
      ++i;
    }
    while (pivot < table[j]->name) {
      --j;
    }
    if (i <= j) {
      std::swap(table[i], table[j]);
      ++i;
      --j;
    }
  } while (i <= j);
}

// The two sides of a partition are disjoint, so the order in which they are sorted does not
// matter; sorting the smaller one by a nested call and looping on the larger keeps the nesting
// logarithmic.
void quicksort(tentrytable& table, int32_t left, int32_t right) {
  while (left < right) {
    int32_t i = left;
    int32_t j = right;
    partition(table, i, j);
    if (j - left < right - i) {
      if (left < j) {
        quicksort(table, left, j);
      }
      left = i;
    } else {
      if (i < right) {
        quicksort(table, i, right);
      }
      right = j;
    }
  }
}

// The insertion walk of the fix-up over a sorted table. It goes from the last entry down: for
// each entry it closes the levels that the entry does not lie in, inserting a directory entry
// for each (unless the entry is the level's own), opens the levels down to the entry's
// directory, and gathers the entry's time and attributes into the innermost level.
//
// Entries already walked are kept aside, last first, and joined behind those still to walk when
// the walk ends, also when it stops with an exception; so each insertion costs no shifting of
// the table, and the table ends as if every directory entry had been inserted in place.
class tinsertionwalk {
public:
  explicit tinsertionwalk(tdiraccessarchive& archive)
      : archive_(archive), entries_(archive.entries), remaining_(archive.entries.size()) {
    walked_.reserve(remaining_);
  }

  void run() {
    try {
      while (remaining_ > 0) {
        tdbentry& entry = *entries_[remaining_ - 1];
        closelevels(entry);
        openlevels(entry);
        gather(entry);
        walked_.push_back(std::move(entries_[remaining_ - 1]));
        --remaining_;
      }
      closeremaining();
      if (!dirfixlist_.empty()) {
        throw Exception("error: expected empty dirfixlist");
      }
    } catch (...) {
      rejoin();
      throw;
    }
    rejoin();
  }

private:
  const std::u16string& openpath() const {
    static const std::u16string root = u"/";
    return dirfixlist_.empty() ? root : dirfixlist_.back().path;
  }

  void closelevels(const tdbentry& entry) {
    while (!std::u16string_view(entry.name).starts_with(openpath())) {
      if (dirfixlist_.empty()) {
        throw Exception("error: expected dirfixlist entries");
      }
      if (!isownentry(entry)) {
        insertlevelentry();
      }
      closelevel();
    }
  }

  bool isownentry(const tdbentry& entry) const {
    std::u16string_view path = openpath();
    return entry.isdir && entry.name == path.substr(0, path.size() - 1);
  }

  // After the last entry no entry is left that could be a level's own.
  void closeremaining() {
    while (openpath() != u"/") {
      if (dirfixlist_.empty()) {
        throw Exception("error: expected dirfixlist entries");
      }
      insertlevelentry();
      closelevel();
    }
  }

  // The innermost level's directory entry, directly ahead of the entries walked so far.
  void insertlevelentry() {
    const tdirfixentry& level = dirfixlist_.back();
    std::unique_ptr<tdbentry> entry = archive_.newentry();
    entry->name = level.path.substr(0, level.path.size() - 1);
    entry->isdir = true;
    entry->time = level.time;
    entry->attributes = level.attributes;
    walked_.push_back(std::move(entry));
  }

  // The closed level's time replaces its parent's; its attribute word is not passed on.
  void closelevel() {
    double time = dirfixlist_.back().time;
    dirfixlist_.pop_back();
    if (!dirfixlist_.empty()) {
      dirfixlist_.back().time = time;
    }
  }

  void openlevels(const tdbentry& entry) {
    while (true) {
      const std::u16string& open = openpath();
      std::u16string_view rest = std::u16string_view(entry.name).substr(open.size(), maxremainder);
      size_t slash = rest.find(u'/');
      if (slash == std::u16string_view::npos) {
        return;
      }
      std::u16string path = open + std::u16string(rest.substr(0, slash + 1));
      dirfixlist_.push_back(tdirfixentry{0, std::move(path), 0});
    }
  }

  void gather(const tdbentry& entry) {
    if (dirfixlist_.empty()) {
      return;
    }
    tdirfixentry& level = dirfixlist_.back();
    if (!(level.time >= entry.time)) {
      level.time = entry.time;
    }
    if ((entry.attributes & 0xFF000000u) == 0x02000000u) {
      // The read bits of the three permission digits give the matching execute bits.
      level.attributes |= entry.attributes | ((entry.attributes & 0x124u) >> 2);
    }
  }

  void rejoin() {
    entries_.resize(remaining_);
    entries_.reserve(remaining_ + walked_.size());
    for (auto walked = walked_.rbegin(); walked != walked_.rend(); ++walked) {
      entries_.push_back(std::move(*walked));
    }
    walked_.clear();
  }

  tdiraccessarchive& archive_;
  tentrytable& entries_;
  size_t remaining_;                     // entries at the front of entries_ not walked yet
  tentrytable walked_;                   // entries walked and inserted, last first
  std::vector<tdirfixentry> dirfixlist_; // open levels, innermost last
};

} // namespace

void tdiraccessarchive::fixdirectory() {
  dropnegative();
  missingdir = false;
  splitdir = false;
  checklevel(u"/", 0, static_cast<int32_t>(entries.size()) - 1);
  if (missingdir || splitdir) {
    insertdirectories();
  }
}

void tdiraccessarchive::dropnegative() {
  std::erase_if(entries, [](const std::unique_ptr<tdbentry>& entry) { return entry->size < 0; });
}

// A group whose first component comes back in a later group of the same range is split: the
// later group's first entry is the first entry behind the earlier group that begins with it. So
// the groups of a range, compared among themselves, tell whether any is split, without scanning
// the rest of the range for every group.
void tdiraccessarchive::checklevel(const std::u16string& path, int32_t first, int32_t last) {
  auto head = [&](int32_t index) { return remainderhead(entries[index]->name, path.size()); };
  std::vector<std::string> groups;
  int32_t i = first;
  while (i <= last) {
    std::string comp = head(i);
    if (!comp.ends_with('/')) {
      ++i; // a member of this level
      continue;
    }
    if (i == first || !entries[i - 1]->isdir ||
        head(i - 1) != std::string_view(comp).substr(0, comp.size() - 1)) {
      missingdir = true;
    }
    int32_t j = i + 1;
    while (j <= last && head(j) == comp) {
      ++j;
    }
    checklevel(ansitowide(widetoansi(path) + comp), i, j - 1);
    groups.push_back(std::move(comp));
    i = j;
  }
  std::sort(groups.begin(), groups.end());
  if (std::adjacent_find(groups.begin(), groups.end()) != groups.end()) {
    splitdir = true;
  }
}

void tdiraccessarchive::sortentries() {
  if (!entries.empty()) {
    quicksort(entries, 0, static_cast<int32_t>(entries.size()) - 1);
  }
}

void tdiraccessarchive::insertdirectories() {
  sortentries();
  tinsertionwalk(*this).run();
}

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
