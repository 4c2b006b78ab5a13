#include "pck/diffpairs.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

#include "compare/inorder.h"
#include "extraction/extractdir.h"

using namespace pckx;

namespace {

// A pair's place in extraction's order: its path, and "/" after it where either side is a
// directory.
struct tpairkey {
  std::string_view path;
  bool directory;
};

tpairkey keyof(const tdiffpair& pair) {
  const titem* item = pair.a ? pair.a : pair.b;
  return {item->path, (pair.a && pair.a->directory) || (pair.b && pair.b->directory)};
}

// Two files on disk whose sizes differ.
bool differondisk(const tfacts& a, const tfacts& b) {
  return a.size != b.size && a.size >= 0 && b.size >= 0 && std::string(a.method) == "file" &&
         std::string(b.method) == "file";
}

// A pair's kind from what stands on each side, short of comparing contents.
void settle(tdiffpair& pair, const tsource& first, const tsource& second) {
  const titem* a = pair.a;
  const titem* b = pair.b;
  if (!a || !b) {
    pair.kind = a ? tdiffkind::removed : tdiffkind::added;
  } else if (a->trouble() || b->trouble()) {
    pair.kind = tdiffkind::trouble;
    pair.troubleinb = !a->trouble();
    pair.reason = std::make_unique<std::string>(pair.troubleinb ? b->trouble() : a->trouble());
  } else if (a->directory != b->directory) {
    pair.kind = tdiffkind::type;
  } else if (!a->directory && differondisk(first.facts(*a), second.facts(*b))) {
    pair.kind = tdiffkind::modified; // two files on disk: their sizes are sure
  } else if (!a->directory) {
    pair.kind = tdiffkind::pending; // comparecontents looks at the stored bytes first
  }
}

// The pairs of paths written so far, by path: open addressing over the pairs' own paths, one
// number a slot, in place of a node and a copy of the path for each.
class tpathtable {
public:
  explicit tpathtable(size_t paths) : slots_(capacity(paths), 0), mask_(slots_.size() - 1) {}
  // The slot of path: its pair's index + 1, or 0 where it has none yet (set it then).
  uint32_t& slot(std::string_view path, const std::vector<tdiffpair>& pairs) {
    for (size_t at = std::hash<std::string_view>()(path) & mask_;; at = (at + 1) & mask_) {
      uint32_t& slot = slots_[at];
      if (slot == 0 || keyof(pairs[slot - 1]).path == path) {
        return slot;
      }
    }
  }

private:
  // At most half full: a power of two at least twice the paths.
  static size_t capacity(size_t paths) {
    size_t slots = 1;
    while (slots < 2 * paths) {
      slots *= 2;
    }
    return slots;
  }
  std::vector<uint32_t> slots_;
  size_t mask_;
};

// Puts items[order[k]] at k, moving each item once, without a second vector of them.
void inplace(std::vector<tdiffpair>& items, std::vector<uint32_t>& order) {
  constexpr uint32_t placed = UINT32_MAX;
  for (size_t start = 0; start < items.size(); ++start) {
    if (order[start] == placed || order[start] == start) {
      continue;
    }
    tdiffpair first = std::move(items[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = placed;
      at = from;
    }
    items[at] = std::move(first);
    order[at] = placed;
  }
}

// The items of a side that its selection selects: where it takes them all, the source's own list
// rather than a list of pointers to each.
struct tchosen {
  const std::vector<titem>* all = nullptr;
  std::vector<const titem*> some;
  size_t size() const { return all ? all->size() : some.size(); }
  const titem* operator[](size_t at) const { return all ? &(*all)[at] : some[at]; }
};

tchosen chosen(const tside& side, tselection& selection) {
  if (selection.all()) {
    return {&side.source->items(), {}};
  }
  return {nullptr, selecteditems(*side.source, selection)};
}

} // namespace

std::vector<tdiffpair> pairitems(tside& first, tselection& firstselection, tside& second,
                                 tselection& secondselection) {
  const tchosen itemsa = chosen(first, firstselection);
  const tchosen itemsb = chosen(second, secondselection);
  std::vector<tdiffpair> pairs;
  pairs.reserve(itemsa.size() + itemsb.size()); // the pages not filled cost no memory
  tpathtable written(itemsa.size() + itemsb.size());
  auto add = [&](const titem* item, bool inb) {
    if (item->refusal()) {
      pairs.push_back({inb ? nullptr : item, inb ? item : nullptr,
                       std::make_unique<std::string>(item->refusal()), tdiffkind::refused, inb});
      return;
    }
    uint32_t& slot = written.slot(item->path, pairs);
    if (slot == 0) {
      pairs.emplace_back();
      slot = static_cast<uint32_t>(pairs.size());
    }
    (inb ? pairs[slot - 1].b : pairs[slot - 1].a) = item;
  };
  for (size_t at = 0; at < itemsa.size(); ++at) {
    add(itemsa[at], false);
  }
  for (size_t at = 0; at < itemsb.size(); ++at) {
    add(itemsb[at], true);
  }
  written = tpathtable(0);
  for (tdiffpair& pair : pairs) {
    if (pair.kind != tdiffkind::refused) {
      settle(pair, *first.source, *second.source);
    }
  }
  std::vector<uint32_t> order(pairs.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = static_cast<uint32_t>(i);
  }
  // Each side's items come in this order already: the sort has little to move.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    const tpairkey kx = keyof(pairs[x]), ky = keyof(pairs[y]);
    return extractionbefore(kx.path, kx.directory, ky.path, ky.directory);
  });
  inplace(pairs, order);
  return pairs;
}

using namespace pckx;

namespace {

// Pairs at most compared ahead of the one printed last.
constexpr size_t aheadpairs = 1024;

bool unsettled(const tdiffpair& pair) {
  return pair.kind == tdiffkind::pending;
}

void comparepair(tside& first, tside& second, tdiffpair& pair, tcomparer& comparer) {
  int side = 0;
  try {
    std::unique_ptr<tbytes> a = first.source->open(*pair.a);
    side = 1;
    std::unique_ptr<tbytes> b = second.source->open(*pair.b);
    pair.kind = comparer.same(*a, *b, side) ? tdiffkind::same : tdiffkind::modified;
  } catch (const tsourceerror& error) {
    pair.kind = tdiffkind::trouble;
    pair.troubleinb = side == 1;
    pair.reason = std::make_unique<std::string>(error.what());
  }
}

} // namespace

void comparecontents(tside& first, tside& second, std::vector<tdiffpair>& pairs,
                     tcomparer& comparer, const std::function<void(const tdiffpair&)>& done) {
  // The pairs are compared on both cores, each pair by one thread alone, and taken up in order.
  int threads = defaultwalkthreads() == twalkthreads::two ? 2 : 1;
  std::vector<std::unique_ptr<tcomparer>> comparers;
  for (int worker = 1; worker < threads; ++worker) {
    comparers.push_back(std::make_unique<tcomparer>());
  }
  inorder(
      pairs.size(), threads, aheadpairs,
      [&](size_t at, int worker) {
        tdiffpair& pair = pairs[at];
        tcomparer& mine = worker == 0 ? comparer : *comparers[static_cast<size_t>(worker - 1)];
        if (unsettled(pair) && samestored(*first.source, *pair.a, *second.source, *pair.b, mine)) {
          pair.kind = tdiffkind::same;
        } else if (unsettled(pair)) {
          comparepair(first, second, pair, mine);
        }
      },
      [&](size_t at) { done(pairs[at]); });
}
