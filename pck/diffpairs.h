// What pck diff finds: the paths of two sides paired, in extraction's order, each with how they
// differ, the contents compared as they are read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/samebytes.h"
#include "pck/sides.h"

enum class tdiffkind : char {
  same = '=',
  added = '+',    // only in the second
  removed = '-',  // only in the first
  modified = 'M', // contents differ
  type = 'T',     // a file in one, a directory in the other
  refused = '!',  // an entry that extraction refuses, on the side `b ? second : first`
  trouble = '?',  // a file that cannot be read on one side: reason says why
  pending = 'p',  // two files whose contents are still to be compared
};

// Lean, as there may be millions: the rare reason out of line.
struct tdiffpair {
  const titem* a = nullptr;
  const titem* b = nullptr;
  std::unique_ptr<std::string> reason; // the refusal, or why the file cannot be read
  tdiffkind kind = tdiffkind::same;
  bool troubleinb = false;
  std::string_view why() const { return reason ? std::string_view(*reason) : std::string_view(); }
};

// Pairs the items of two sides that both selections select, in extraction's order, each
// refused item alone. Sets each pair's kind but for pairs of files whose stored bytes or
// contents are to be compared (pending), for which comparecontents is next.
std::vector<tdiffpair> pairitems(tside& first, tselection& firstselection, tside& second,
                                 tselection& secondselection);

// Settles the pairs of files that pairitems left pending, on both cores: equal when the stored
// bytes are (samestored), else by their contents; and calls done with each pair once it is
// settled, each pair in order.
void comparecontents(tside& first, tside& second, std::vector<tdiffpair>& pairs,
                     tcomparer& comparer, const std::function<void(const tdiffpair&)>& done);
