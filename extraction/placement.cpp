// Which entries go where. The table is taken as it is: names are compared byte for byte, so
// "Docs/a.txt" and "docs/b.txt" are two paths, each written as stored. What cannot be written as
// it stands is refused with its reason rather than written over something else: a repeated name
// (the first entry of the name is the one extracted, as the archive's own lookup finds it), a
// file whose path other entries need as a directory, a negative size, a name that is not valid
// in the chosen encoding, and what the path rules refuse (unsafe or over-long paths).
#include "extraction/placement.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_set>

#include "extraction/pathrules.h"
#include "platform/namecase.h"

using namespace pckx;

namespace {

// name without its first strip components; nothing when it has no more than that.
std::optional<std::string_view> stripped(std::string_view name, int32_t strip) {
  for (int32_t i = 0; i < strip; ++i) {
    size_t slash = name.find('/');
    if (slash == std::string_view::npos) {
      return std::nullopt;
    }
    name.remove_prefix(slash + 1);
  }
  return name;
}

// Where the system takes names that differ in case as one (Windows), the paths that name a file
// an earlier entry in table order names are repeated names; directories so named are one.
void refusecasetwins(const std::vector<tentry>& entries,
                     const std::vector<std::string_view>& locals,
                     std::vector<const char*>& refusals) {
  std::unordered_set<std::string> files;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!refusals[i] && !locals[i].empty() && !files.insert(foldedname(locals[i])).second) {
      refusals[i] = repeatedname;
    }
  }
}

const char* pathrefusal(std::string_view local) {
  std::string child = std::string("/").append(local);
  std::optional<tfailure> why = refusal(child, std::string(local));
  return why ? failuretext(*why) : nullptr;
}

} // namespace

std::vector<tplaced> extractionorder(const tpckarchive& archive, int32_t strip) {
  const std::vector<tentry>& entries = archive.entries();
  // Each entry's path below the output directory, and the entries that have one, in byte order
  // of it (repeated paths in table order).
  std::vector<std::string_view> locals(entries.size());
  std::vector<int32_t> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (std::optional<std::string_view> local = stripped(entries[i].name, strip)) {
      locals[i] = *local;
      order.push_back(static_cast<int32_t>(i));
    }
  }
  auto less = [&](int32_t a, int32_t b) {
    return locals[static_cast<size_t>(a)] < locals[static_cast<size_t>(b)];
  };
  // Most archives list their names in order already.
  if (!std::is_sorted(order.begin(), order.end(), less)) {
    std::stable_sort(order.begin(), order.end(), less);
  }

  // Each entry's verdict by the path rules and the directories the writable paths need.
  std::vector<const char*> refusals(entries.size(), nullptr);
  std::unordered_set<std::string_view> directories;
  for (int32_t index : order) {
    const tentry& entry = entries[static_cast<size_t>(index)];
    std::string_view local = locals[static_cast<size_t>(index)];
    const char*& why = refusals[static_cast<size_t>(index)];
    why = !entry.nameerror.empty() ? entry.nameerror.c_str() : pathrefusal(local);
    if (why) {
      continue;
    }
    for (size_t slash = local.find('/'); slash != std::string_view::npos;
         slash = local.find('/', slash + 1)) {
      directories.insert(local.substr(0, slash));
    }
  }
  if constexpr (casefoldednames) {
    refusecasetwins(entries, locals, refusals);
  }

  std::vector<tplaced> placed;
  placed.reserve(order.size() + directories.size());
  std::unordered_set<std::string_view> made;
  std::optional<std::string_view> previous; // equal paths are next to one another
  for (int32_t index : order) {
    const tentry& entry = entries[static_cast<size_t>(index)];
    std::string_view local = locals[static_cast<size_t>(index)];
    const char* why = refusals[static_cast<size_t>(index)];
    if (!why) {
      if (previous == local) {
        why = repeatedname;
      } else if (directories.contains(local)) {
        why = fileoverdirectory;
      } else if (entry.size < 0) {
        why = negativesize;
      }
      for (size_t slash = local.find('/'); slash != std::string_view::npos;
           slash = local.find('/', slash + 1)) {
        if (made.insert(local.substr(0, slash)).second) {
          placed.push_back({-1, local.substr(0, slash), nullptr});
        }
      }
    }
    placed.push_back({index, local, why});
    previous = local;
  }
  return placed;
}

std::vector<const tplaced*> selectedfiles(const std::vector<tplaced>& order,
                                          tselection& selection) {
  std::vector<const tplaced*> places;
  for (const tplaced& place : order) {
    // Directories are offered too: one that matches selects everything below it.
    bool selected = selection.all() || selection.selects(std::string(place.local), place.isdir());
    if (selected && !place.isdir()) {
      places.push_back(&place);
    }
  }
  return places;
}

std::vector<const tplaced*> allfiles(const std::vector<tplaced>& order) {
  std::vector<const tplaced*> places;
  for (const tplaced& place : order) {
    if (!place.isdir()) {
      places.push_back(&place);
    }
  }
  return places;
}

std::vector<int32_t> writtenindexes(const std::vector<const tplaced*>& places) {
  std::vector<int32_t> indexes;
  for (const tplaced* place : places) {
    if (!place->refusal) {
      indexes.push_back(place->index);
    }
  }
  return indexes;
}

tprogresscounts workof(const tpckarchive& archive, const std::vector<const tplaced*>& places) {
  tprogresscounts work;
  work.entriestotal = static_cast<int64_t>(places.size());
  for (const tplaced* place : places) {
    work.bytestotal +=
        std::max<int64_t>(0, archive.entries()[static_cast<size_t>(place->index)].size);
  }
  return work;
}
