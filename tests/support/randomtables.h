// Random entry tables and lookup paths for the tests that hold the engine to its step-by-step
// forms.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"

using namespace pckx;

// Tables whose names share directories, differ in case (ASCII and not), repeat, run to 250 to 260
// bytes, hold characters beyond 16 bits and lone surrogates (whose 8-bit form is "?"), a few
// without the leading "/" or with empty components; with some directory entries, negative
// sizes, times and attribute words. Each entry's place in the input is its stored size. Half of
// them are tables the fix-up has already put in order, some of these disturbed a little.
class trandomtables {
public:
  explicit trandomtables(uint32_t seed) : random_(seed) {}

  tentrytable table(size_t count);
  // The size of the table of a round: mostly small, now and then a few hundred entries.
  size_t tablesize(uint32_t round);
  // A path to look up, taken from the table's names most of the time.
  std::u16string path(const tentrytable& table);

  bool chance(size_t oneof) { return below(oneof) == 0; }
  size_t below(size_t bound) { return static_cast<size_t>(random_() % bound); }

private:
  std::u16string name();
  void pad(std::u16string& name);
  std::u16string pickname(const std::vector<std::u16string>& names);
  void disturb(tentrytable& table);

  std::mt19937 random_;
  bool unrooted_ = false; // names without the leading "/" may come
};

// The text with the case of its letters a, b, e acute and a diaeresis turned round.
std::u16string swapcase(std::u16string text);
