// What pck diff and pck hash read: an archive (as every command opens it) or a directory tree,
// each as the files that extraction writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/source.h"
#include "extraction/selection.h"
#include "pck/archive.h"

struct tside {
  std::string path;                  // as given
  std::unique_ptr<tarchive> archive; // none for a directory
  std::unique_ptr<tsource> source;
};

// Opens path as a directory tree when it is one, else as an archive; nullptr after a diagnostic.
std::unique_ptr<tside> openside(const std::string& path, const std::string& nameencoding);

// Both sides of pck diff, each opened as openside does, or none after a diagnostic; the second
// is not opened when the first fails. A directory in second is listed on a thread of its own
// while first opens, and its diagnostic, if any, follows the first's.
std::pair<std::unique_ptr<tside>, std::unique_ptr<tside>>
opensides(const std::string& first, const std::string& second, const std::string& nameencoding);

// The items of source that selection selects, in their order.
std::vector<const titem*> selecteditems(const tsource& source, tselection& selection);

// "pck: SIDE: PATH: why" for a file of a side that cannot be read.
void diagnosefile(const tside& side, std::string_view path, std::string_view why);
