// The engine's indexed lookups and its fix-up (the check that stops at its first finding, the
// sort over compact keys, the insertion walk in one pass) against the step-by-step forms in
// tests/reference, on many random tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"
#include "tests/reference/fixup.h"
#include "tests/reference/lookup.h"

namespace {

using ttable = std::vector<std::unique_ptr<tdbentry>>;

// Directory entries that the fix-up makes carry this offset; every entry read carries its place
// in the input as stored size, so that the order of equal names shows.
constexpr int32_t madebynewentry = -4711;

std::unique_ptr<tdbentry> madeentry() {
  auto entry = std::make_unique<tdbentry>();
  entry->offset = madebynewentry;
  return entry;
}

std::string describe(const tdbentry* entry) {
  if (!entry) {
    return "(no entry)";
  }
  char text[128];
  std::snprintf(text, sizeof text, " %s size=%d time=%g attributes=%08X input=%d%s",
                entry->isdir ? "dir" : "file", entry->size, entry->time, entry->attributes,
                entry->storedsize, entry->offset == madebynewentry ? " made" : "");
  std::string units;
  for (char16_t unit : entry->name) {
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      char escaped[8]; // surrogates shown one by one
      std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(unit));
      units += escaped;
    } else {
      units += widetoansi(std::u16string(1, unit));
    }
  }
  return units + text;
}

std::vector<std::string> describe(const ttable& table) {
  std::vector<std::string> lines;
  for (const auto& entry : table) {
    lines.push_back(describe(entry.get()));
  }
  return lines;
}

ttable copyof(const ttable& table) {
  ttable copy;
  for (const auto& entry : table) {
    copy.push_back(entry ? std::make_unique<tdbentry>(*entry) : nullptr);
  }
  return copy;
}

// An archive whose reading puts a given table into place, fixed up or as it is.
class tgiventable : public tdiraccessarchive {
public:
  tgiventable(const ttable& table, bool fix) : table_(copyof(table)), fix_(fix) {}

  void readdirectory() override {
    entries = copyof(table_);
    if (fix_) {
      fixdirectory();
    }
  }
  std::unique_ptr<tdbentry> newentry() override { return madeentry(); }

  // The check alone, on the table as dropnegative leaves it: whether it asks for a repair.
  bool checkasks() {
    entries = copyof(table_);
    dropnegative();
    missingdir = false;
    splitdir = false;
    checklevel(u"/", 0, static_cast<int32_t>(entries.size()) - 1);
    return missingdir || splitdir;
  }

  using tdiraccessarchive::sortentries;

private:
  ttable table_;
  bool fix_;
};

// The text with the case of its letters a, b, e acute and a diaeresis turned round.
std::u16string swapcase(std::u16string text) {
  static const std::u16string lower = u"ab\u00E9\u00E4", upper = u"AB\u00C9\u00C4";
  for (char16_t& unit : text) {
    if (size_t at = lower.find(unit); at != std::u16string::npos) {
      unit = upper[at];
    } else if (size_t up = upper.find(unit); up != std::u16string::npos) {
      unit = lower[up];
    }
  }
  return text;
}

// Random tables: names that share directories, differ in case (ASCII and not), repeat, run to
// 250 to 260 bytes, hold characters beyond 16 bits and lone surrogates (whose 8-bit form is
// "?"), a few without the leading "/" or with empty components; some directory entries, negative
// sizes, times and attribute words. Half of them are tables the fix-up has already put in order,
// some of these disturbed a little.
class tgenerator {
public:
  explicit tgenerator(uint32_t seed) : random_(seed) {}

  ttable table(size_t count) {
    unrooted_ = chance(20);
    std::vector<std::u16string> names;
    ttable table;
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
      ttable fixed = copyof(table);
      try {
        reference::fixdirectory(fixed, madeentry);
        table = std::move(fixed);
        disturb(table);
      } catch (const Exception&) {
      }
    }
    return table;
  }

  // A path to look up, taken from the table's names most of the time.
  std::u16string path(const ttable& table) {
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

  bool chance(size_t oneof) { return below(oneof) == 0; }
  size_t below(size_t bound) { return static_cast<size_t>(random_() % bound); }

private:
  static constexpr uint32_t shared = 0x02000000;
  inline static const std::vector<uint32_t> words = {
      0, 0644, shared | 0644, shared | 0400, shared | 0111, 0x03000444};
  inline static const std::vector<std::u16string> components = {
      u"a",      u"A",      u"b",      u"B",          u"a-b",    u"a.txt", u"x y",    u"\u00E9",
      u"\u00C9", u"\u00E4", u"\u00C4", u"\U0001F600", u"\uFFFD", u"?",     u"\xD800", u"d"};

  std::u16string name() {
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
  void pad(std::u16string& name) {
    char16_t filler = chance(2) ? u'n' : u'\u00E9';
    size_t target = 250 + below(11);
    while (widetoansi(name).size() + (filler == u'n' ? 1 : 2) <= target) {
      name += filler;
    }
  }

  std::u16string pickname(const std::vector<std::u16string>& names) {
    if (!names.empty() && chance(5)) {
      const std::u16string& earlier = names[below(names.size())];
      switch (below(3)) {
      case 0:
        return earlier;
      case 1:
        return swapcase(earlier);
      default: // a directory of it, as an entry
        return earlier.rfind(u'/') > 0 ? earlier.substr(0, earlier.rfind(u'/')) : earlier;
      }
    }
    return name();
  }

  void disturb(ttable& table) {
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

  std::mt19937 random_;
  bool unrooted_ = false; // names without the leading "/" may come
};

struct tfixresult {
  std::vector<std::string> table;
  std::string error;
};

tfixresult fixedbyengine(const ttable& input) {
  tgiventable archive(input, true);
  tfixresult result;
  try {
    archive.ensureloaded();
  } catch (const Exception& error) {
    result.error = error.message();
  }
  result.table = describe(archive.entries);
  return result;
}

tfixresult fixedbyreference(const ttable& input) {
  ttable table = copyof(input);
  tfixresult result;
  try {
    reference::fixdirectory(table, madeentry);
  } catch (const Exception& error) {
    result.error = error.message();
  }
  result.table = describe(table);
  return result;
}

size_t tablesize(tgenerator& generator, uint32_t round) {
  return round % 500 == 0 ? 300 + generator.below(300) : generator.below(60);
}

TEST(differential, fixupmatchesthestepbystepform) {
  for (uint32_t round = 0; round < 2000; ++round) {
    tgenerator generator(round);
    ttable input = generator.table(tablesize(generator, round));
    SCOPED_TRACE("round " + std::to_string(round));

    tgiventable checked(input, false);
    ttable dropped = copyof(input);
    reference::dropnegative(dropped);
    reference::tflags flags = reference::check(dropped);
    ASSERT_EQ(checked.checkasks(), flags.missingdir || flags.splitdir);

    tfixresult engine = fixedbyengine(input);
    tfixresult plain = fixedbyreference(input);
    ASSERT_EQ(engine.error, plain.error);
    ASSERT_EQ(engine.table, plain.table);

    // The sort alone, on tables with equal names aplenty.
    tgiventable sorted(input, false);
    sorted.ensureloaded();
    sorted.sortentries();
    ttable table = copyof(input);
    if (!table.empty()) {
      reference::quicksort(table, 0, static_cast<int32_t>(table.size()) - 1);
    }
    ASSERT_EQ(describe(sorted.entries), describe(table));
  }
}

// Whatever findentry, stat and the listing give, as lines to compare.
std::vector<std::string> lookups(tdiraccessarchive& archive, const std::u16string& path) {
  std::vector<std::string> lines;
  int32_t found = archive.findentry(path);
  lines.push_back("findentry " +
                  (found < 0 ? std::string("-1") : describe(archive.entries[found].get())));
  tdiraccessentry info;
  info.name = u"untouched";
  int32_t result = archive.stat(path, info);
  lines.push_back("stat " + std::to_string(result) + " " + widetoansi(info.name) + " " +
                  std::to_string(info.size) + (info.isdir ? " dir" : " file"));
  for (result = archive.findfirst(path, info); result == 0; result = archive.findnext(info)) {
    lines.push_back("member " + widetoansi(info.name) + (info.isdir ? " dir" : " file"));
  }
  archive.findclose(info);
  return lines;
}

std::vector<std::string> lookups(const ttable& table, const std::u16string& path) {
  std::vector<std::string> lines;
  int32_t found = reference::findentry(table, path);
  lines.push_back("findentry " + (found < 0 ? std::string("-1") : describe(table[found].get())));
  int32_t stated = reference::statentry(table, path);
  const tdbentry* entry = stated >= 0 ? table[stated].get() : nullptr;
  lines.push_back(stated == -1 ? "stat 1 untouched 0 file"
                  : entry      ? "stat 0 " + widetoansi(extractname(entry->name)) + " " +
                                std::to_string(entry->size) + (entry->isdir ? " dir" : " file")
                          : std::string("stat 0  0 dir"));
  for (int32_t member : reference::listing(table, path)) {
    const tdbentry& listed = *table[static_cast<size_t>(member)];
    lines.push_back("member " + widetoansi(extractname(listed.name)) +
                    (listed.isdir ? " dir" : " file"));
  }
  return lines;
}

TEST(differential, lookupsmatchthelinearsearches) {
  for (uint32_t round = 0; round < 1000; ++round) {
    tgenerator generator(100000 + round);
    ttable input = generator.table(tablesize(generator, round));
    SCOPED_TRACE("round " + std::to_string(round));
    tgiventable archive(input, generator.chance(2));
    try {
      archive.ensureloaded();
    } catch (const Exception&) {
      continue; // a name without its leading "/"
    }
    ttable table = copyof(archive.entries);

    // Every entry's own path in table order, as a walk opens its files, then paths of all kinds.
    std::vector<std::u16string> paths;
    for (size_t i = 0; i < std::min<size_t>(table.size(), 150); ++i) {
      paths.push_back(table[i]->name);
    }
    for (size_t i = 0; i < std::min<size_t>(table.size(), 150) + 20; ++i) {
      paths.push_back(generator.path(table));
    }
    for (const std::u16string& path : paths) {
      ASSERT_EQ(lookups(archive, path), lookups(table, path)) << widetoansi(path);
    }

    // A table that grows after its first lookups is indexed again.
    ttable more = generator.table(1 + generator.below(5));
    for (const auto& entry : more) {
      archive.entries.push_back(std::make_unique<tdbentry>(*entry));
      table.push_back(std::make_unique<tdbentry>(*entry));
    }
    for (const auto& entry : more) {
      ASSERT_EQ(archive.findentry(swapcase(entry->name)),
                reference::findentry(table, swapcase(entry->name)));
      ASSERT_EQ(archive.findentry(entry->name), reference::findentry(table, entry->name));
    }
  }
}

} // namespace
