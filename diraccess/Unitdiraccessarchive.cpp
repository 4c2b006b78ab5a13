#include "diraccess/Unitdiraccessarchive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "diraccess/Unitutf8.h"
#include "platform/codepage.h"

const tstreamconversionclass conversionunsupported{nullptr};
const tstreamconversionclass conversionaccessdenied{nullptr};

void tdirliststatedeleter::operator()(tdirliststate* state) const {
  delete state;
}

// ---------------------------------------------------------------------------------------------
// Entry table and lookup

namespace {

using tentrytable = std::vector<std::unique_ptr<tdbentry>>;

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

// The folded form of name into out, reusing its storage. Code units below 0x80 are their own
// bytes in the 8-bit form, so a name made of them alone is folded without conversion.
void foldinto(std::u16string_view name, std::string& out) {
  out.clear();
  for (char16_t unit : name) {
    if (unit >= 0x80) {
      out = foldedform(name);
      return;
    }
    out += static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit);
  }
}

template <class Text> uint64_t hashof(const Text& text) {
  return std::hash<Text>{}(text);
}

// The slot where the probe sequence for hash begins: the one that the hash's low half picks.
size_t startslot(const tnameindex& index, uint64_t hash) {
  return static_cast<size_t>(((hash & 0xFFFFFFFFu) * index.slots.size()) >> 32);
}

// A probe sequence of a name index: linear, from the start slot; the hash's high half is the tag
// kept in the slot.
class tprobe {
public:
  tprobe(const tnameindex& index, uint64_t hash)
      : slots_(index.slots), at_(startslot(index, hash)), tag_(static_cast<uint32_t>(hash >> 32)) {}
  const tnameindex::tslot& slot() const { return slots_[at_]; }
  bool empty() const { return slot().index < 0; }
  bool tagged() const { return slot().hash == tag_; }
  void next() { at_ = at_ + 1 == slots_.size() ? 0 : at_ + 1; }
  size_t at() const { return at_; }
  uint32_t tag() const { return tag_; }

private:
  const std::vector<tnameindex::tslot>& slots_;
  size_t at_;
  uint32_t tag_;
};

// The first index in the index's probe sequence for hash whose key equals the one sought
// (matches tells), or the empty slot where it would go.
template <class Matches> tprobe probe(const tnameindex& index, uint64_t hash, Matches matches) {
  tprobe probe(index, hash);
  while (!probe.empty() && !(probe.tagged() && matches(probe.slot().index))) {
    probe.next();
  }
  return probe;
}

// Records index under hash unless its key is present already; whether it was recorded. The table
// is indexed in order, so the first index of each key stays.
template <class Matches>
bool insertfirst(tnameindex& index, uint64_t hash, int32_t entry, Matches matches) {
  tprobe found = probe(index, hash, matches);
  if (!found.empty()) {
    return false;
  }
  index.slots[found.at()] = {found.tag(), entry};
  return true;
}

// Fills the indexes of a table in table order. The keys of a batch of entries are hashed and
// their start slots fetched before the first of them is inserted, so that the batch's memory
// accesses overlap instead of following one another.
class tindexbuilder {
public:
  tindexbuilder(const tentrytable& entries, tlookupindex& index)
      : entries_(entries), index_(index) {}

  void run() {
    auto count = static_cast<int32_t>(entries_.size());
    for (int32_t start = 0; start < count; start += batchsize) {
      size_t pending = 0;
      for (int32_t i = start; i < std::min(count, start + batchsize); ++i) {
        if (entries_[i]) { // a slot that a failed reading left empty has no entry to index
          prepare(batch_[pending++], i);
        }
      }
      for (size_t k = 0; k < pending; ++k) {
        insert(batch_[k]);
      }
    }
  }

private:
  static constexpr int32_t batchsize = 16;

  struct tpending {
    int32_t index = 0;
    uint64_t exacthash = 0;
    std::string folded;
    uint64_t foldedhash = 0;
  };

  void prepare(tpending& pending, int32_t i) {
    const std::u16string& name = entries_[i]->name;
    pending.index = i;
    pending.exacthash = hashof(name);
    foldinto(name, pending.folded);
    pending.foldedhash = hashof(pending.folded);
    __builtin_prefetch(&index_.exact.slots[startslot(index_.exact, pending.exacthash)]);
    __builtin_prefetch(&index_.folded.slots[startslot(index_.folded, pending.foldedhash)]);
  }

  void insert(const tpending& pending) {
    const std::u16string& name = entries_[pending.index]->name;
    index_.firstofname[static_cast<size_t>(pending.index)] =
        insertfirst(index_.exact, pending.exacthash, pending.index,
                    [&](int32_t found) { return entries_[found]->name == name; });
    insertfirst(index_.folded, pending.foldedhash, pending.index, [&](int32_t found) {
      foldinto(entries_[found]->name, other_);
      return other_ == pending.folded;
    });
  }

  const tentrytable& entries_;
  tlookupindex& index_;
  std::array<tpending, batchsize> batch_;
  std::string other_;
};

// At most two thirds of the slots are taken.
size_t slotcount(size_t entries) {
  return entries + entries / 2 + 16;
}

} // namespace

std::string foldedform(std::u16string_view text) {
  return asciilower(widetoansi(text));
}

tdiraccessarchive::~tdiraccessarchive() {
  scopedlock guard(lock);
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
  scopedlock guard(lock);
  if (entries.empty()) {
    readdirectory();
    buildindex();
  }
}

void tdiraccessarchive::buildindex() const {
  index_ = {};
  size_t slots = slotcount(entries.size());
  index_.exact.slots.resize(slots);
  index_.folded.slots.resize(slots);
  index_.firstofname.resize(entries.size());
  tindexbuilder(entries, index_).run();
  index_.table = entries.data();
  index_.count = entries.size();
  index_.built = true;
  lastfound_ = -1;
}

const tlookupindex& tdiraccessarchive::currentindex() const {
  if (!index_.built || index_.table != entries.data() || index_.count != entries.size()) {
    buildindex();
  }
  return index_;
}

int32_t tdiraccessarchive::firstexact(const std::u16string& path) const {
  tprobe found = probe(currentindex().exact, hashof(path),
                       [&](int32_t index) { return entries[index]->name == path; });
  return found.empty() ? -1 : found.slot().index;
}

int32_t tdiraccessarchive::firstfolded(const std::string& folded) const {
  std::string other;
  tprobe found = probe(currentindex().folded, hashof(folded), [&](int32_t index) {
    foldinto(entries[index]->name, other);
    return other == folded;
  });
  return found.empty() ? -1 : found.slot().index;
}

// A walk of the tree opens its files in table order, so the next file after the last one found
// is likely to stand a few entries further on, behind the entries of directories. An entry there
// that bears the path and is the first of its name is what the exact pass would find.
int32_t tdiraccessarchive::exactnearlast(const std::u16string& path) const {
  const tlookupindex& index = currentindex();
  int32_t count = static_cast<int32_t>(entries.size());
  int32_t start = lastfound_.load(std::memory_order_relaxed) + 1;
  for (int32_t i = start; i >= 0 && i < count && i < start + nearbyentries; ++i) {
    if (entries[i] && index.firstofname[static_cast<size_t>(i)] && entries[i]->name == path) {
      return i;
    }
  }
  return -1;
}

// The exact pass wins over an earlier entry that matches only when folded.
int32_t tdiraccessarchive::findentry(const std::u16string& path) const {
  int32_t index = exactnearlast(path);
  if (index < 0) {
    index = firstexact(path);
  }
  if (index >= 0) {
    lastfound_.store(index, std::memory_order_relaxed);
    return index;
  }
  return firstfolded(foldedform(path));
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

} // namespace

int32_t tdiraccessarchive::findfirst(const std::u16string& path, tdiraccessentry& info) {
  ensureloaded();
  info.liststate.reset();
  std::u16string lowered = ansitowide(asciilower(widetoansi(path)));
  std::u16string prefix = u"/";
  int32_t next = 0;
  if (!isroot(lowered)) {
    int32_t index = firstfolded(foldedform(lowered));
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

void tdiraccessarchive::findclose(tdiraccessentry& info) {
  info.liststate.reset();
}

// ---------------------------------------------------------------------------------------------
// Directory fix-up

namespace {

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

// Whether the remainder of name behind its first skip code units (at most 9999 of them) holds a
// "/": the entry lies in a subdirectory of the level. "/" is the only character whose 8-bit form
// holds the byte of "/", so the wide text tells as well as the 8-bit form.
bool insubdirectory(const std::u16string& name, size_t skip) {
  return skip < name.size() && std::u16string_view(name).substr(skip, maxremainder).find(u'/') !=
                                   std::u16string_view::npos;
}

// A name as the sort compares it: its code units where the entry holds them, and the entry's
// place in the table before the sort.
struct tsortkey {
  const char16_t* units;
  uint32_t length;
  uint32_t slot;
};

tsortkey sortkey(const tdbentry& entry, size_t slot) {
  return {entry.name.data(), static_cast<uint32_t>(entry.name.size()), static_cast<uint32_t>(slot)};
}

// Whether a's name comes before b's: the first differing code unit decides as an unsigned number,
// and a proper prefix comes first. Runs of four equal code units are passed over at once.
bool before(const tsortkey& a, const tsortkey& b) {
  uint32_t common = std::min(a.length, b.length);
  uint32_t i = 0;
  for (; i + 4 <= common; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a.units + i, sizeof x);
    std::memcpy(&y, b.units + i, sizeof y);
    if (x != y) {
      break;
    }
  }
  for (; i < common; ++i) {
    if (a.units[i] != b.units[i]) {
      return a.units[i] < b.units[i];
    }
  }
  return a.length < b.length;
}

// One partition of the quicksort around the name of the middle entry. The pivot is the entry
// itself, copied out, not the slot it stood in.
void partition(std::vector<tsortkey>& keys, int32_t& i, int32_t& j) {
  const tsortkey pivot = keys[static_cast<size_t>((i + j) / 2)];
  do {
    while (before(keys[static_cast<size_t>(i)], pivot)) {
      ++i;
    }
    while (before(pivot, keys[static_cast<size_t>(j)])) {
      --j;
    }
    if (i <= j) {
      std::swap(keys[static_cast<size_t>(i)], keys[static_cast<size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
}

// The two sides of a partition are disjoint, so the order in which they are sorted does not
// matter; sorting the smaller one by a nested call and looping on the larger keeps the nesting
// logarithmic.
void quicksort(std::vector<tsortkey>& keys, int32_t left, int32_t right) {
  while (left < right) {
    int32_t i = left;
    int32_t j = right;
    partition(keys, i, j);
    if (j - left < right - i) {
      if (left < j) {
        quicksort(keys, left, j);
      }
      left = i;
    } else {
      if (i < right) {
        quicksort(keys, i, right);
      }
      right = j;
    }
  }
}

// Names that stand in strictly ascending order all differ, and the only order a sort can give
// them is the one they have.
bool strictlyascending(const tentrytable& table) {
  for (size_t i = 1; i < table.size(); ++i) {
    if (!before(sortkey(*table[i - 1], i - 1), sortkey(*table[i], i))) {
      return false;
    }
  }
  return true;
}

std::vector<tsortkey> sortkeys(const tentrytable& table) {
  std::vector<tsortkey> keys;
  keys.reserve(table.size());
  for (const auto& entry : table) {
    keys.push_back(sortkey(*entry, keys.size()));
  }
  return keys;
}

// Sorts the keys into the order the quicksort gives them. Where no two names are equal, that is
// the one order of the names, which any sort finds: a sort that is never quadratic does, and
// shows by the way whether two names are equal. Only then does the quicksort itself run, from
// the order the table had, since the order it leaves equal names in is its own.
void sortlikequicksort(std::vector<tsortkey>& keys) {
  std::vector<tsortkey> original = keys;
  std::sort(keys.begin(), keys.end(), before);
  auto equal = [](const tsortkey& a, const tsortkey& b) { return !before(a, b); };
  if (std::adjacent_find(keys.begin(), keys.end(), equal) != keys.end()) {
    keys = std::move(original);
    quicksort(keys, 0, static_cast<int32_t>(keys.size()) - 1);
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
    if (remaining_ == 0) {
      // All walked: the walked entries, turned round, are the table.
      std::reverse(walked_.begin(), walked_.end());
      entries_.swap(walked_);
      walked_.clear();
      walked_.shrink_to_fit();
      return;
    }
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
// the first components of the groups met so far tell whether a group is split, without scanning
// the rest of the range for every group. Either finding settles that the table is repaired, so
// the check ends there.
void tdiraccessarchive::checklevel(const std::u16string& path, int32_t first, int32_t last) {
  auto head = [&](int32_t index) { return remainderhead(entries[index]->name, path.size()); };
  std::unordered_set<std::string> groups;
  int32_t i = first;
  while (i <= last) {
    if (!insubdirectory(entries[i]->name, path.size())) {
      ++i; // a member of this level
      continue;
    }
    std::string comp = head(i);
    if (i == first || !entries[i - 1]->isdir ||
        head(i - 1) != std::string_view(comp).substr(0, comp.size() - 1)) {
      missingdir = true;
      return;
    }
    int32_t j = i + 1;
    while (j <= last && head(j) == comp) {
      ++j;
    }
    if (!groups.insert(comp).second) {
      splitdir = true;
      return;
    }
    checklevel(ansitowide(widetoansi(path) + comp), i, j - 1);
    if (missingdir || splitdir) {
      return;
    }
    i = j;
  }
}

void tdiraccessarchive::sortentries() {
  if (strictlyascending(entries)) {
    return;
  }
  std::vector<tsortkey> keys = sortkeys(entries);
  sortlikequicksort(keys);
  tentrytable sorted;
  sorted.reserve(entries.size());
  for (const tsortkey& key : keys) {
    sorted.push_back(std::move(entries[key.slot]));
  }
  entries = std::move(sorted);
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
  // inputused: every stored byte has been handed over.
  bool stuck(int32_t made, tstreamconversion& converter, bool inputused) {
    if (made > 0) {
      idle_ = 0;
      return false;
    }
    ++idle_;
    if (!converter.hasinput()) {
      return inputused;
    }
    return idle_ >= 2;
  }
  bool stuck(int32_t made, tdiraccessfilearchive& file) {
    return stuck(made, *file.converter, file.inputpos >= file.storedsize);
  }

private:
  int32_t idle_ = 0;
};

// Hands the converter the next block when it has used up the one it holds.
template <class Refill>
void feed(tstreamconversion& converter, const int32_t& inputpos, tprogresswatch& watch,
          const Refill& refill) {
  if (!converter.hasinput()) {
    int32_t before = inputpos;
    refill();
    if (inputpos != before) {
      watch.inputgiven();
    }
  }
}

template <class Refill>
void feed(tdiraccessfilearchive& file, tprogresswatch& watch, const Refill& refill) {
  feed(*file.converter, file.inputpos, watch, refill);
}

// Reads the next block of stored bytes into inbuf and hands it to the converter; raises when
// the archive holds fewer bytes than the table promises.
void fetchinput(tdiraccessfilearchive& file, tstreamconversion& converter, unsigned char* inbuf,
                int32_t& inputpos) {
  // A negative stored size counts as no stored bytes.
  int32_t wanted =
      clampto32(std::clamp<int64_t>(int64_t{file.storedsize} - inputpos, 0, inputblocksize));
  int32_t got = readarchive(file, inputpos, inbuf, wanted);
  if (got != wanted) {
    throw Exception("did not read expected amount of bytes from source: " + std::to_string(got) +
                    " " + std::to_string(wanted));
  }
  if (wanted > 0) {
    converter.setinput(inbuf, wanted);
    inputpos += wanted;
    if (inputpos == file.storedsize) {
      converter.endofinput();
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

} // namespace

// Converted bytes made ahead of the reads: while a streamed entry is read from its start in reads
// of one size (as a copy loop does), a converter of its own fills buffer in large requests and
// the reads are served from there; the file's own converter stays untouched at the start
// meanwhile. A read is served only when the file's own steps would hand out the same bytes:
// when bytes beyond its end were made by requests that found no fault, or when it ends at the
// entry's size, which the requests reached without fault. Anything else (a read of another
// size, a seek, damaged data, data ending short, a failed input read) ends the run, and the
// file's own steps take over, so that faults surface at the same read, with the same message,
// once.
struct treadahead {
  std::unique_ptr<tstreamconversion> converter;
  std::unique_ptr<unsigned char[]> inbuf;
  std::unique_ptr<unsigned char[]> buffer;
  int32_t inputpos = 0;
  int32_t start = 0;    // output position of buffer[0]
  int32_t made = 0;     // output position the converter reached
  int32_t count = 0;    // what every read of the run asks for
  int32_t servedto = 0; // read position after the last read served
  bool ended = false;   // the converter stopped for good at made
};

namespace {

bool servable(const tdiraccessfilearchive& file, const treadahead& ahead, int64_t end) {
  return ahead.made > end || (ahead.made == end && end == file.entrysize);
}

// Starts a run at the first read; null when the entry or the read does not suit one.
std::unique_ptr<treadahead> startahead(const tdiraccessfilearchive& file, int32_t asked) {
  if (file.readpos != 0 || file.outputpos != 0 || asked > file.readaheadsize / 4) {
    return nullptr;
  }
  auto ahead = std::make_unique<treadahead>();
  ahead->converter = file.conversionclass->create();
  ahead->converter->quiet = true;
  if (!ahead->converter->init()) {
    return nullptr;
  }
  ahead->inbuf = std::make_unique_for_overwrite<unsigned char[]>(inputblocksize);
  ahead->buffer =
      std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(file.readaheadsize));
  ahead->count = asked;
  return ahead;
}

// Keeps the bytes from the read position on and converts until the buffer is full or the
// entry's size is reached; any fault ends the run's converter for good.
void fillahead(tdiraccessfilearchive& file, treadahead& ahead) {
  int32_t keep = ahead.made - file.readpos;
  std::memmove(ahead.buffer.get(), ahead.buffer.get() + (file.readpos - ahead.start),
               static_cast<size_t>(keep));
  ahead.start = file.readpos;
  tstreamconversion& converter = *ahead.converter;
  auto refill = [&] { fetchinput(file, converter, ahead.inbuf.get(), ahead.inputpos); };
  tprogresswatch watch;
  while (!ahead.ended && ahead.made < file.entrysize &&
         ahead.made - ahead.start < file.readaheadsize) {
    try {
      feed(converter, ahead.inputpos, watch, refill);
      int32_t room =
          std::min(file.readaheadsize - (ahead.made - ahead.start), file.entrysize - ahead.made);
      int32_t made = std::clamp(
          converter.getoutput(ahead.buffer.get() + (ahead.made - ahead.start), room), 0, room);
      if (converter.errortype == conversiondataerror) {
        ahead.ended = true; // nothing of the call counts
        break;
      }
      ahead.made += made;
      ahead.ended = watch.stuck(made, converter, ahead.inputpos >= file.storedsize);
    } catch (...) {
      ahead.ended = true; // the file's own converter meets the fault again, at its own read
    }
  }
}

// Serves a read of a run; -1 when the read takes the file's own steps instead.
int32_t readahead(tdiraccessfilearchive& file, void* buffer, int32_t asked, int32_t count) {
  if (!file.ahead) {
    file.ahead = startahead(file, asked);
    if (!file.ahead) {
      file.readaheadsize = 0;
      return -1;
    }
  }
  treadahead& ahead = *file.ahead;
  const int64_t end = int64_t{file.readpos} + count;
  if (asked == ahead.count && file.readpos == ahead.servedto) {
    if (!servable(file, ahead, end)) {
      fillahead(file, ahead);
    }
    if (servable(file, ahead, end)) {
      std::memcpy(buffer, ahead.buffer.get() + (file.readpos - ahead.start),
                  static_cast<size_t>(count));
      file.readpos += count;
      ahead.servedto = file.readpos;
      return count;
    }
  }
  // The run ends. The file's own converter has not moved from the start, so the file's own steps
  // skip up to the read position as after any forward seek: the requests of that skip end at the
  // read position as the served reads' last one did, and nothing before it was faulty.
  file.ahead.reset();
  file.readaheadsize = 0;
  return -1;
}

// Sets up the conversion of a freshly registered converted entry; false when the converter
// failed to start.
bool startconversion(tdiraccessfilearchive& file, int32_t accessmode) {
  file.wholefile = accessmode == 2 && file.entrysize <= wholefilelimit;
  if (!file.wholefile && file.entrysize > readaheadblocksize) {
    file.readaheadsize = readaheadblocksize;
  }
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
  file->conversionclass = entry.conversion;
  if (file->converter && !startconversion(*file, accessmode)) {
    file->readaheadsize = 0;
    lasterror = errorinitfailed; // the object is handed out all the same
  }
  return file;
}

int32_t tdiraccessfilearchive::Read(void* buffer, int32_t count) {
  if (!owner) {
    throw edirgone("diraccess object gone when trying to read");
  }
  const int32_t asked = count;
  count = clampto32(std::min<int64_t>(count, int64_t{entrysize} - readpos));
  if (count <= 0) {
    return 0;
  }
  if (!converter) {
    return readstored(*this, buffer, count);
  }
  auto refill = [this] { fetchinput(*this, *converter, inbuf.get(), inputpos); };
  if (wholefile) {
    return readwhole(*this, buffer, count, refill);
  }
  if (readaheadsize > 0) {
    int32_t served = readahead(*this, buffer, asked, count);
    if (served >= 0) {
      return served;
    }
  }
  return readstreamed(*this, buffer, count, refill);
}

int64_t tdiraccessfilearchive::copyto(int64_t position, toutputfile& out, int64_t count) {
  if (!owner) {
    throw edirgone("diraccess object gone when trying to read");
  }
  count = std::min(count, int64_t{entrysize} - position);
  if (converter || position < 0 || count <= 0) {
    return 0;
  }
  tarchivelock guard(*this);
  int64_t copied = archivestream->copyto(int64_t{dataoffset} + position, out, count);
  return std::clamp<int64_t>(copied, 0, count);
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
  ahead.reset();
  converter.reset();
  wholebuf.reset();
  inbuf.reset();
}
