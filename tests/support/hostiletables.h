// Hostile entry tables: orders built against the fix-up's quicksort, names built to share one
// probe cluster of the lookup index under a known key, and names that imply a directory for
// nearly every byte they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"

using namespace pckx;

// An order of the values 0 to count - 1 that drives the fix-up's quicksort (middle entry as
// pivot) to quadratic time: McIlroy's adversary, run against that very quicksort. The values
// decide as they are frozen while the sort runs, so the order costs what it makes the quicksort
// do: about count squared / 4 comparisons. comparisons, when given, receives them.
std::vector<uint32_t> quicksortkiller(size_t count, uint64_t* comparisons = nullptr);

// The 8-bit names of the hostile table of count entries (count >= 2), in table order: the files
// /hostile/NNNNNNNN, numbered by the killer order's values, the two highest values sharing one
// name, so that the names are not all distinct and the quicksort itself has to run.
std::vector<std::string> hostilenames(size_t count);

// Entries of the given 8-bit names, in that order; each entry's place is its stored size.
tentrytable tableofnames(const std::vector<std::string>& names);

// count names (/cluster/ and a number) taken in counting order among those that pick accepts:
// with pick testing a hash under a known key, names that fall into one probe cluster.
std::vector<std::u16string> pickednames(size_t count,
                                        const std::function<bool(const std::u16string&)>& pick);

// count names (/ and length bytes at most, length >= 10), each a chain of one-letter components
// that no other name shares beyond its first few: the first four spell the name's number in
// base 26, the rest run through the alphabet, and the last is the file. Each name implies about
// length / 2 directories of its own, whose paths hold about length squared / 4 bytes together.
std::vector<std::string> nestednames(size_t count, size_t length);
