/*
 * Replaces the eight digits after the first occurrence of the lead text with a fixed word, so
 * outputs differing only in that address compare equal.
 */
#include "tests/support/consoletext.h"

#include <algorithm>
#include <string_view>

std::string maskaddress(std::string output) {
  constexpr std::string_view lead = " in module pckextract at ";
  size_t at = output.find(lead);
  // Checked first, so that all 8 characters exist for the substr and replace below.
  if (at == std::string::npos || output.size() < at + lead.size() + 8) {
    return output;
  }
  at += lead.size();
  auto digits = std::string_view(output).substr(at, 8);
  if (std::all_of(digits.begin(), digits.end(),
                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); })) {
    output.replace(at, 8, "ADDRESS");
  }
  return output;
}
