#include "pck/diffpairs.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "compare/inorder.h"
#include "extraction/extractdir.h"

using namespace pckx;

namespace {

// A pair's place in extraction's order: its path, and "/" after it where either side is a
// directory. Compared as the two strings would be, without making them.
struct tpairkey {
  std::string_view path;
  bool directory;
};

tpairkey keyof(const tdiffpair& pair) {
  const titem* item = pair.a ? pair.a : pair.b;
  return {item->path, (pair.a && pair.a->directory) || (pair.b && pair.b->directory)};
}

bool before(const tpairkey& x, const tpairkey& y) {
  const size_t common = std::min(x.path.size(), y.path.size());
  const int order = x.path.compare(0, common, y.path.substr(0, common));
  if (order != 0) {
    return order < 0;
  }
  // One path begins the other: what follows the shorter is its "/" or nothing.
  auto next = [](const tpairkey& key, size_t at) -> int {
    if (at < key.path.size()) {
      return static_cast<unsigned char>(key.path[at]);
    }
    return at == key.path.size() && key.directory ? '/' : -1;
  };
  for (size_t at = common;; ++at) {
    const int cx = next(x, at), cy = next(y, at);
    if (cx != cy || cx < 0) {
      return cx < cy;
    }
  }
}

// A pair's kind from what stands on each side, short of comparing contents.
void settle(tdiffpair& pair) {
  const titem* a = pair.a;
  const titem* b = pair.b;
  if (!a || !b) {
    pair.kind = a ? tdiffkind::removed : tdiffkind::added;
  } else if (!a->trouble.empty() || !b->trouble.empty()) {
    pair.kind = tdiffkind::trouble;
    pair.troubleinb = a->trouble.empty();
    pair.reason = pair.troubleinb ? b->trouble : a->trouble;
  } else if (a->directory != b->directory) {
    pair.kind = tdiffkind::type;
  } else if (!a->directory && a->size != b->size && a->size >= 0 && b->size >= 0 &&
             std::string(a->method) == "file" && std::string(b->method) == "file") {
    pair.kind = tdiffkind::modified; // two files on disk: their sizes are sure
  } else if (!a->directory) {
    pair.kind = tdiffkind::pending; // comparecontents looks at the stored bytes first
  }
}

} // namespace

std::vector<tdiffpair> pairitems(tside& first, tselection& firstselection, tside& second,
                                 tselection& secondselection) {
  const std::vector<const titem*> itemsa = selecteditems(*first.source, firstselection);
  const std::vector<const titem*> itemsb = selecteditems(*second.source, secondselection);
  std::vector<tdiffpair> pairs;
  pairs.reserve(std::max(itemsa.size(), itemsb.size()));
  // path: its pair; the paths are the items' own, which outlive the map.
  std::unordered_map<std::string_view, uint32_t> written;
  written.reserve(pairs.capacity());
  auto add = [&](const titem* item, bool inb) {
    if (!item->refusal.empty()) {
      pairs.push_back(
          {inb ? nullptr : item, inb ? item : nullptr, tdiffkind::refused, item->refusal, inb});
      return;
    }
    auto [at, fresh] = written.try_emplace(item->path, static_cast<uint32_t>(pairs.size()));
    if (fresh) {
      pairs.emplace_back();
    }
    (inb ? pairs[at->second].b : pairs[at->second].a) = item;
  };
  for (const titem* item : itemsa) {
    add(item, false);
  }
  for (const titem* item : itemsb) {
    add(item, true);
  }
  written = {};
  std::vector<tpairkey> keys;
  keys.reserve(pairs.size());
  for (tdiffpair& pair : pairs) {
    if (pair.kind != tdiffkind::refused) {
      settle(pair);
    }
    keys.push_back(keyof(pair));
  }
  std::vector<uint32_t> order(pairs.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = static_cast<uint32_t>(i);
  }
  // Each side's items come in this order already: the sort has little to move.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return before(keys[x], keys[y]); });
  std::vector<tdiffpair> sorted;
  sorted.reserve(pairs.size());
  for (uint32_t i : order) {
    sorted.push_back(std::move(pairs[i]));
  }
  return sorted;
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
    pair.reason = error.what();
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
