// The directory fix-up step by step, as plainly as it reads: a check that compares every group
// with every entry after it, a recursive quicksort, and an insertion walk that inserts each
// directory entry into the table where it belongs. The tests hold the engine's fix-up to these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"

using namespace pckx;

namespace reference {

using ttable = tentrytable;
using tnewentry = std::function<std::unique_ptr<tdbentry>()>;

// Either flag makes fixdirectory sort and fill the table. missingdir means that a group of members
// does not directly follow its directory's entry, splitdir that members of one directory do not
// stand together.
struct tflags {
  bool missingdir = false;
  bool splitdir = false;
};

inline void dropnegative(ttable& entries) {
  // Runs from the end, so that an erase moves only entries already visited.
  for (auto i = static_cast<int32_t>(entries.size()) - 1; i >= 0; --i) {
    if (entries[static_cast<size_t>(i)]->size < 0) {
      entries.erase(entries.begin() + i);
    }
  }
}

// The 8-bit form of what follows the first skip code units of name, at most 9999 code units.
inline std::string remainder(const std::u16string& name, size_t skip) {
  if (skip >= name.size()) {
    return "";
  }
  return widetoansi(std::u16string_view(name).substr(skip, 9999));
}

// Splits the entries first to last, which share the prefix path, into groups by their next
// component and calls itself for each group. With "/a" and "/a/b/c" the top level finds directory
// a before the group a/; the call for "/a/" then meets b/c with nothing before it and sets
// missingdir.
inline void checklevel(const ttable& entries, const std::u16string& path, int32_t first,
                       int32_t last, tflags& flags) {
  auto rest = [&](int32_t index) {
    return remainder(entries[static_cast<size_t>(index)]->name, path.size());
  };
  int32_t i = first;
  while (i <= last) {
    std::string own = rest(i);
    size_t slash = own.find('/');
    if (slash == std::string::npos) {
      ++i;
      continue;
    }
    std::string comp = own.substr(0, slash + 1);
    if (i == first) {
      flags.missingdir = true;
    } else if (!entries[static_cast<size_t>(i - 1)]->isdir ||
               rest(i - 1) != comp.substr(0, comp.size() - 1)) {
      flags.missingdir = true;
    }
    int32_t j = i + 1;
    while (j <= last && rest(j).starts_with(comp)) {
      ++j;
    }
    // In a/x, b, a/y the run of a/ ends at b, and a/y found here sets the flag.
    for (int32_t k = j; k <= last; ++k) {
      if (rest(k).starts_with(comp)) {
        flags.splitdir = true;
      }
    }
    checklevel(entries, ansitowide(widetoansi(path) + comp), i, j - 1, flags);
    i = j;
  }
}

// Sorts by UTF-16 code units and needs left <= right. Entries equal to the pivot are swapped too,
// so equal names can change order: a table of just two comes out reversed.
inline void quicksort(ttable& entries, int32_t left, int32_t right) {
  auto at = [&](int32_t index) -> std::unique_ptr<tdbentry>& {
    return entries[static_cast<size_t>(index)];
  };
  const std::u16string pivot = at((left + right) / 2)->name;
  int32_t i = left;
  int32_t j = right;
  do {
    while (at(i)->name < pivot) {
      ++i;
    }
    while (pivot < at(j)->name) {
      --j;
    }
    if (i <= j) {
      std::swap(at(i), at(j));
      ++i;
      --j;
    }
  } while (i <= j);
  if (left < j) {
    quicksort(entries, left, j);
  }
  if (i < right) {
    quicksort(entries, i, right);
  }
}

struct tlevel {
  double time = 0;
  std::u16string path;
  uint32_t attributes = 0;
};

// Sorting puts a directory before its members, so the walk from last to first meets the members
// first. dirfixlist is the stack of directories open around the current entry. A level closes at
// the first entry outside it, and an entry is made for it unless that entry is the directory
// itself.
inline void insertdirectories(ttable& entries, const tnewentry& newentry) {
  if (!entries.empty()) {
    quicksort(entries, 0, static_cast<int32_t>(entries.size()) - 1);
  }
  std::vector<tlevel> dirfixlist;
  auto openpath = [&]() -> std::u16string {
    return dirfixlist.empty() ? u"/" : dirfixlist.back().path;
  };
  auto insertlevel = [&](int32_t at) {
    std::unique_ptr<tdbentry> made = newentry();
    made->name = openpath().substr(0, openpath().size() - 1);
    made->isdir = true;
    made->time = dirfixlist.back().time;
    made->attributes = dirfixlist.back().attributes;
    entries.insert(entries.begin() + at, std::move(made));
  };
  auto closelevel = [&] {
    double time = dirfixlist.back().time;
    dirfixlist.pop_back();
    if (!dirfixlist.empty()) {
      // The parent's time is replaced without a comparison, and the attributes are not handed up.
      dirfixlist.back().time = time;
    }
  };
  for (auto i = static_cast<int32_t>(entries.size()) - 1; i >= 0; --i) {
    auto entry = [&]() -> tdbentry& { return *entries[static_cast<size_t>(i)]; };
    while (!std::u16string_view(entry().name).starts_with(openpath())) {
      // With nothing open openpath gives "/", so this is raised for a name that does not start
      // with a slash.
      if (dirfixlist.empty()) {
        throw Exception("error: expected dirfixlist entries");
      }
      std::u16string path = openpath();
      if (!(entry().isdir && entry().name == path.substr(0, path.size() - 1))) {
        insertlevel(i + 1);
      }
      closelevel();
    }
    // Opens one level for each slash left: from "/", the name "/a/b/c" pushes "/a/" and then
    // "/a/b/".
    while (true) {
      std::u16string rest = entry().name.substr(openpath().size(), 9999);
      size_t slash = rest.find(u'/');
      if (slash == std::u16string::npos) {
        break;
      }
      dirfixlist.push_back({0, openpath() + rest.substr(0, slash + 1), 0});
    }
    if (!dirfixlist.empty()) {
      tlevel& level = dirfixlist.back();
      // Unlike a plain less-than, this also takes the entry's time when either side is NaN.
      if (!(level.time >= entry().time)) {
        level.time = entry().time;
      }
      uint32_t word = entry().attributes;
      if (word >= 0x02000000u && word <= 0x02FFFFFFu) {
        // The bits of octal 0444 shifted right by two become 0111, so low bits of 0644 add up to
        // 0755.
        level.attributes = level.attributes | word | ((word & 0x124u) >> 2);
      }
    }
  }
  while (openpath() != u"/") {
    if (dirfixlist.empty()) {
      throw Exception("error: expected dirfixlist entries");
    }
    // The innermost level goes in first, each at the front, so "/a/b/c" alone ends up behind "/a"
    // and "/a/b".
    insertlevel(0);
    closelevel();
  }
  if (!dirfixlist.empty()) {
    throw Exception("error: expected empty dirfixlist");
  }
}

// The flags of the check, for the table as dropnegative leaves it.
inline tflags check(const ttable& entries) {
  tflags flags;
  checklevel(entries, u"/", 0, static_cast<int32_t>(entries.size()) - 1, flags);
  return flags;
}

inline void fixdirectory(ttable& entries, const tnewentry& newentry) {
  // Entries of negative size go first, so that they neither stand in for a directory nor split a
  // group. With no flag set the table keeps its order, unsorted.
  dropnegative(entries);
  tflags flags = check(entries);
  if (flags.missingdir || flags.splitdir) {
    insertdirectories(entries, newentry);
  }
}

} // namespace reference
