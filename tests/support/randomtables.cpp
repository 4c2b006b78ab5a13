/*
 * Makes pseudo-random entry tables and paths to look up in them. A table grows name by name, some
 * names derived from earlier ones; about half the tables then go through the reference fix-up and
 * may be disturbed afterwards. Lookup paths mostly come from a finished table, often altered. All
 * choices draw on one generator, so seed and order of calls together decide the results, and an
 * added draw shifts those after it.
 */
#include "tests/support/randomtables.h"

#include "platform/codepage.h"
#include "tests/reference/fixup.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

namespace {

constexpr uint32_t shared = 0x02000000;
const std::vector<uint32_t> words = {0,         0644, shared | 0644, shared | 0400, shared | 0111,
                                     0x03000444};
// The pool is small so that names often collide or share directories. In code order '-' and '.'
// come before '/', so a plain sort puts /a-b between /a and /a/b.
const std::vector<std::u16string> components = {
    u"a",      u"A",      u"b",      u"B",          u"a-b",    u"a.txt", u"x y",    u"\u00E9",
    u"\u00C9", u"\u00E4", u"\u00C4", u"\U0001F600", u"\uFFFD", u"?",     u"\xD800", u"d"};

} // namespace

std::u16string swapcase(std::u16string text) {
  static const std::u16string lower = u"ab\u00E9\u00E4", upper = u"AB\u00C9\u00C4";
  for (char16_t& unit : text) {
    // Letters at the same index of the two strings are partners; other units stay as they are.
    if (size_t at = lower.find(unit); at != std::u16string::npos) {
      unit = upper[at];
    } else if (size_t up = upper.find(unit); up != std::u16string::npos) {
      unit = lower[up];
    }
  }
  return text;
}

tentrytable trandomtables::table(size_t count) {
  // Drawn once per table; the lookup paths made afterwards by name() follow it too.
  unrooted_ = chance(20);
  std::vector<std::u16string> names;
  tentrytable table;
  while (table.size() < count) {
    auto entry = std::make_unique<tdbentry>();
    entry->name = pickname(names);
    names.push_back(entry->name);
    entry->isdir = chance(10);
    entry->size = chance(20) ? -1 : static_cast<int32_t>(below(100));
    entry->time = static_cast<double>(below(6));
    entry->attributes = words[below(words.size())];
    entry->storedsize = static_cast<int32_t>(table.size());
    table.push_back(std::move(entry));
  }
  if (chance(2)) {
    // The fix-up works on a copy, so that table keeps its unfixed entries when it throws.
    tentrytable fixed = copyof(table);
    try {
      reference::fixdirectory(fixed, madeentry);
      table = std::move(fixed);
      disturb(table);
    } catch (const Exception&) {
    }
  }
  return table;
}

size_t trandomtables::tablesize(uint32_t round) {
  // Rounds 0, 500, 1000 and so on get 300 to 599 entries, the others 0 to 59, so empty tables
  // occur too.
  return round % 500 == 0 ? 300 + below(300) : below(60);
}

std::u16string trandomtables::path(const tentrytable& table) {
  // The empty table must be caught first, since below() divides by its bound.
  if (table.empty() || chance(6)) {
    return chance(3) ? std::u16string(chance(2) ? u"" : u"/") : name();
  }
  std::u16string path = table[below(table.size())]->name;
  switch (below(6)) {
  case 0:
    return swapcase(path);
  case 1:
    return path.substr(0, path.rfind(u'/')); // its directory
  case 2:
    return path + u"/";
  default:
    return path;
  }
}

std::u16string trandomtables::name() {
  std::u16string name = unrooted_ && chance(10) ? u"" : u"/";
  size_t depth = 1 + below(4);
  for (size_t level = 0; level < depth; ++level) {
    if (level > 0) {
      name += chance(40) ? u"//" : u"/";
    }
    name += components[below(components.size())];
  }
  if (chance(8)) {
    pad(name);
  }
  if (chance(40)) {
    name += u"/";
  }
  return name;
}

// Lengthens the last component so that the 8-bit name has 250 to 260 bytes.
void trandomtables::pad(std::u16string& name) {
  char16_t filler = chance(2) ? u'n' : u'\u00E9';
  size_t target = 250 + below(11);
  // Growth stops before the target would be passed: at 258 bytes with target 259, one more n fits,
  // but an e acute, counted as two bytes, does not.
  while (widetoansi(name).size() + (filler == u'n' ? 1 : 2) <= target) {
    name += filler;
  }
}

std::u16string trandomtables::pickname(const std::vector<std::u16string>& names) {
  if (!names.empty() && chance(5)) {
    const std::u16string& earlier = names[below(names.size())];
    switch (below(3)) {
    case 0:
      return earlier;
    case 1:
      return swapcase(earlier);
    default: // a directory of it, as an entry
      // /a/b gives /a, but /a has its slash at 0 and comes back whole, as cutting it would leave
      // an empty name.
      return earlier.rfind(u'/') > 0 ? earlier.substr(0, earlier.rfind(u'/')) : earlier;
    }
  }
  return name();
}

void trandomtables::disturb(tentrytable& table) {
  if (table.size() < 2 || chance(2)) {
    return;
  }
  size_t i = below(table.size()), j = below(table.size());
  if (chance(2)) {
    std::swap(table[i], table[j]);
  } else {
    table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
  }
}
