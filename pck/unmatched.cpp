/*
 * Turns the selection's lists of idle patterns and excludes into one diagnostic each. Only
 * reportunmatched returns whether it printed one; an unused exclude is reported and no more.
 */
#include "pck/unmatched.h"

#include "extraction/shown.h"
#include "pck/diagnostics.h"

bool reportunmatched(const tselection& selection) {
  std::vector<std::string> patterns = selection.unmatched();
  for (const std::string& pattern : patterns) {
    diagnose(shownpath(pattern), "matches no entry");
  }
  return !patterns.empty();
}

void reportunusedexcludes(const tselection& selection) {
  for (const std::string& exclude : selection.unusedexcludes()) {
    diagnose(shownpath(exclude), "excludes no entry");
  }
}
