// Whether two files hold the same bytes, compared as they are read, never held whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compare/source.h"

// Compares pairs of readers with buffers of its own, kept from one pair to the next.
class tcomparer {
public:
  tcomparer();
  // Reads a and b side by side; false at the first byte that differs or where one ends before
  // the other, without reading further. A failing read raises tsourceerror; side says whose (0
  // for a, 1 for b).
  bool same(tbytes& a, tbytes& b, int& side);
  // Compares the stored bytes of a and b where they lie mapped; nullopt where they are not all
  // mapped or a file was shortened under its mapping: reads are to tell then.
  static std::optional<bool> samemapped(const tstoredrange& a, const tstoredrange& b);

private:
  // Fills buffer from bytes until count or the end; the number read.
  static size_t fill(tbytes& bytes, unsigned char* buffer, size_t count);

  std::vector<unsigned char> a_, b_;
};

// Whether two archives store the same bytes for these files: the same method, size and stored
// size, and stored bytes equal (deflated data are compared as they lie, not inflated). False
// where either has no stored bytes to read, or they cannot be read.
bool samestored(tsource& a, const titem& x, tsource& b, const titem& y, tcomparer& comparer);
