// Which entries go where. The table is taken as it is: names are compared byte for byte, so
// "Docs/a.txt" and "docs/b.txt" are two paths, each written as stored. What cannot be written as
// it stands is refused with its reason rather than written over something else: a repeated name
// (the first entry of the name is the one extracted, as the archive's own lookup finds it), a
// file whose path other entries need as a directory, a negative size, and what the path rules
// refuse (unsafe or over-long paths).
#include "pck/table.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_set>

#include "extraction/pathrules.h"

using namespace pckx;

namespace {

// The entry indexes in byte order of their names, repeated names in table order.
std::vector<int32_t> byname(const std::vector<tentry>& entries) {
  std::vector<int32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  auto less = [&](int32_t a, int32_t b) {
    return entries[static_cast<size_t>(a)].name < entries[static_cast<size_t>(b)].name;
  };
  // Most archives list their names in order already.
  if (!std::is_sorted(order.begin(), order.end(), less)) {
    std::stable_sort(order.begin(), order.end(), less);
  }
  return order;
}

const char* pathrefusal(const tentry& entry) {
  std::string child = "/" + entry.name;
  std::optional<tfailure> why = refusal(child, entry.name);
  return why ? failuretext(*why) : nullptr;
}

} // namespace

std::vector<tplaced> extractionorder(const tpckarchive& archive) {
  const std::vector<tentry>& entries = archive.entries();
  std::vector<int32_t> order = byname(entries);

  // Each entry's verdict by the path rules and the directories the writable names need.
  std::vector<const char*> refusals(entries.size(), nullptr);
  std::unordered_set<std::string_view> directories;
  for (int32_t index : order) {
    const tentry& entry = entries[static_cast<size_t>(index)];
    refusals[static_cast<size_t>(index)] = pathrefusal(entry);
    if (refusals[static_cast<size_t>(index)]) {
      continue;
    }
    std::string_view name = entry.name;
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1)) {
      directories.insert(name.substr(0, slash));
    }
  }

  std::vector<tplaced> placed;
  placed.reserve(entries.size() + directories.size());
  std::unordered_set<std::string_view> made;
  std::string_view previous;
  bool first = true;
  for (int32_t index : order) {
    const tentry& entry = entries[static_cast<size_t>(index)];
    std::string_view name = entry.name;
    const char* why = refusals[static_cast<size_t>(index)];
    if (!why) {
      if (!first && name == previous) {
        why = repeatedname;
      } else if (directories.contains(name)) {
        why = fileoverdirectory;
      } else if (entry.size < 0) {
        why = negativesize;
      }
      for (size_t slash = name.find('/'); slash != std::string_view::npos;
           slash = name.find('/', slash + 1)) {
        if (made.insert(name.substr(0, slash)).second) {
          placed.push_back({-1, name.substr(0, slash), nullptr});
        }
      }
    }
    placed.push_back({index, name, why});
    previous = name;
    first = false;
  }
  return placed;
}
