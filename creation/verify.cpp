/*
 * Opens the finished archive again, lists its whole tree and compares it with the tree the files
 * should give. Both sides become sorted lists of paths and sizes, so the order in which the
 * archive lists its entries does not matter. An empty text means they agree; otherwise the text
 * tells which step failed, or the first path that differs.
 */
#include "creation/verify.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "creation/checks.h"
#include "diraccess/Unitdiraccesspckf.h"
#include "platform/codepage.h"
#include "platform/filestream.h"

using namespace pckx;

namespace {

// A path as extraction produces it ("/" in front, directories with "/" behind) and its size.
using tlisted = std::pair<std::string, int64_t>;

// Collects the tree below parent, depth first; "" is the root, so paths begin with "/". Each level
// of the recursion has its own entry, which keeps the outer listing's state intact while a
// subdirectory is listed.
void listtree(tdiraccesspckf& archive, const std::string& parent, std::vector<tlisted>& out) {
  tdiraccessentry entry;
  int32_t result = archive.findfirst(ansitowide(parent), entry);
  while (result == 0) {
    std::string child = parent + "/" + widetoansi(entry.name);
    if (entry.isdir) {
      // Directories carry -1 in place of a size, on both sides of the comparison.
      out.emplace_back(child + "/", -1);
      listtree(archive, child, out);
    } else {
      out.emplace_back(child, entry.size);
    }
    result = archive.findnext(entry);
  }
  archive.findclose(entry);
}

std::vector<tlisted> expectedtree(const std::vector<tcreatefile>& files) {
  std::vector<tlisted> expected;
  for (const tcreatefile& file : files) {
    expected.emplace_back("/" + file.name, file.size);
  }
  // Directories have no entry in files, so they are derived from the names.
  for (std::string_view directory : directoriesof(files)) {
    expected.emplace_back(std::string("/").append(directory).append("/"), -1);
  }
  std::sort(expected.begin(), expected.end());
  return expected;
}

} // namespace

std::string verifyarchive(const std::string& path, const std::vector<tcreatefile>& files,
                          bool shortlayout) {
  std::unique_ptr<treadfilestream> stream = treadfilestream::open(path);
  if (!stream) {
    return "the written archive cannot be opened again";
  }
  tdiraccesspckf archive;
  archive.stream = stream.get();
  const char* layout = shortlayout ? "12-byte" : "20-byte";
  if (!archive.init() || archive.shortlayout != shortlayout) {
    return std::string("the archive would not be recognised as a PCK archive in the ") + layout +
           " layout" + (shortlayout ? "; use --layout 20" : "");
  }
  std::vector<tlisted> listed;
  try {
    listtree(archive, "", listed);
  } catch (const std::exception& error) {
    return std::string("the archive's table would not load: ") + error.what();
  }
  std::sort(listed.begin(), listed.end());
  std::vector<tlisted> expected = expectedtree(files);
  if (listed == expected) {
    return "";
  }
  auto [wrong, missed] =
      std::mismatch(listed.begin(), listed.end(), expected.begin(), expected.end());
  // The lists differ, so at most one has run out here. With "/a" listed and "/a", "/b" expected,
  // listed is at its end and "/b" is named.
  std::string first = wrong != listed.end() ? wrong->first : missed->first;
  return "the archive would not extract to the tree it was made from (first difference at " +
         first + ")";
}
