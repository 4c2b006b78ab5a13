// The directory fix-up: fixdirectory drops entries of negative size, checks the table level by
// level and, when a directory's entry is missing or out of place or its contents are split, sorts
// the table by name (Unitdiraccessarchive_sort) and walks it from the last entry down, inserting
// the missing directory entries with the time and attribute word gathered from their members.
//
// Two departures from the plain form (tests/reference/fixup.h), both because the plain form is
// quadratic in the number of entries and runs at every loading:
// - The check stops at its first finding, which settles that the table is repaired, and finds
//   split contents by remembering the first components of the groups met so far, instead of
//   comparing every group with every entry behind it.
// - The insertion walk keeps the entries it has walked aside, last first, and joins them behind
//   those still to walk when it ends (also when it raises), instead of inserting each directory
//   entry into the table and shifting everything behind it.
//
// Measured (callgrind, pckextract -simulate on the bench/ corpora at scale 0.1): the huge corpus
// (200,000 files in 4,000 directories) runs 1.27 G instructions, 17.7 G with the plain form; the
// small corpus (10,000 files) 0.44 G against 0.59 G.
//
// Memory. Every directory that the names imply gets an entry that holds its whole path. A name of
// n code units in one-letter components implies some n / 2 directories whose paths hold n squared
// / 4 code units together, and names that share none of them cost that much each: 1,000 such
// names of 1,000 bytes (a 1 MB archive) made 0.5 M directory entries and peaked at 574 MB, 87% of
// it in their names; 60,000 of them (60 MB) would need some 34 GB. So the walk counts the code
// units of the names it makes and fails once they pass an allowance (Unitdiraccessarchive_fixup.h):
// eight times the code units of the table's own names, plus 16 Mi. It fails as a table whose names
// imply no tree does ("error: expected dirfixlist entries"), the table left as far as the walk had
// got; the 60 MB table fails after 2 s at a peak of 1.3 GB. The open levels share one copy of the
// innermost path (a copy each would hold n squared / 4 code units for one deep name), and the made
// entries are no more than the "/" in the table's names, so all that the walk keeps stays within
// a constant times the table's own names. Real trees stay far below the allowance: the directories
// of /usr (145,000 files) and of the parts of it measured hold 5% to 14% of their files' units;
// a binary tree of directories with a directory of its own for each file holds three times, with
// two of them for each file under four times.
#include "diraccess/Unitdiraccessarchive.h"

#include <algorithm>
#include <unordered_set>

#include "diraccess/Unitdiraccessarchive_faults.h"
#include "diraccess/Unitdiraccessarchive_fixup.h"
#include "diraccess/Unitdiraccessarchive_index.h"
#include "diraccess/Unitdiraccessarchive_sort.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"

namespace pckx {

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

// The insertion walk of the fix-up over a sorted table. It goes from the last entry down: for
// each entry it closes the levels that the entry does not lie in, inserting a directory entry
// for each (unless the entry is the level's own), opens the levels down to the entry's
// directory, and gathers the entry's time and attributes into the innermost level. The table ends
// as if every directory entry had been inserted in place.
class tinsertionwalk {
public:
  explicit tinsertionwalk(tdiraccessarchive& archive)
      : archive_(archive), entries_(archive.entries), remaining_(archive.entries.size()) {
    walked_.reserve(remaining_);
    size_t tableunits = 0;
    for (const auto& entry : entries_) {
      tableunits += entry->name.size();
    }
    allowance_ = madenameallowance(tableunits);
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
        throw Exception(faulttext(tarchivefault::dirfixleft));
      }
    } catch (...) {
      rejoin();
      throw;
    }
    rejoin();
  }

private:
  const std::u16string& openpath() const { return openpath_; }

  void closelevels(const tdbentry& entry) {
    while (!std::u16string_view(entry.name).starts_with(openpath())) {
      requirelevel();
      if (!isownentry(entry)) {
        insertlevelentry();
      }
      closelevel();
    }
  }

  // A level to close: only a name that does not begin with "/" finds none.
  void requirelevel() const {
    if (dirfixlist_.empty()) {
      throw Exception(faulttext(tarchivefault::nodirfixentries));
    }
  }

  bool isownentry(const tdbentry& entry) const {
    std::u16string_view path = openpath();
    return entry.isdir && entry.name == path.substr(0, path.size() - 1);
  }

  // After the last entry no entry is left that could be a level's own.
  void closeremaining() {
    while (openpath() != u"/") {
      requirelevel();
      insertlevelentry();
      closelevel();
    }
  }

  // The innermost level's directory entry, directly ahead of the entries walked so far. A table
  // whose names imply more than the allowance fails as one whose names imply no tree.
  void insertlevelentry() {
    const tdirfixentry& level = dirfixlist_.back();
    size_t length = level.pathlength - 1;
    if (length > allowance_ - madeunits_) {
      throw Exception(faulttext(tarchivefault::nodirfixentries));
    }
    madeunits_ += length;
    std::unique_ptr<tdbentry> entry = archive_.newentry();
    entry->name = openpath_.substr(0, length);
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
    openpath_.resize(dirfixlist_.empty() ? 1 : dirfixlist_.back().pathlength);
  }

  void openlevels(const tdbentry& entry) {
    while (true) {
      std::u16string_view rest =
          std::u16string_view(entry.name).substr(openpath_.size(), maxremainder);
      size_t slash = rest.find(u'/');
      if (slash == std::u16string_view::npos) {
        return;
      }
      openpath_ += rest.substr(0, slash + 1);
      dirfixlist_.push_back(tdirfixentry{0, openpath_.size(), 0});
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
  std::u16string openpath_ = u"/";       // the innermost level's path, "/" with none open
  size_t allowance_ = 0;                 // code units the made entries' names may hold
  size_t madeunits_ = 0;                 // code units their names hold so far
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
  std::unordered_set<std::string, tkeyedtexthash> groups; // keyed: no names collide on purpose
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
  sortbyname(entries);
}

void tdiraccessarchive::insertdirectories() {
  sortentries();
  tinsertionwalk(*this).run();
}

} // namespace pckx
