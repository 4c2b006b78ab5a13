#include "pck/sides.h"

#include "extraction/shown.h"
#include "pck/diagnostics.h"
#include "platform/pathinfo.h"

using namespace pckx;

std::unique_ptr<tside> openside(const std::string& path, const std::string& nameencoding) {
  auto side = std::make_unique<tside>();
  side->path = path;
  if (path != "-" && isdirectorypath(path)) {
    try {
      side->source = directorysource(path);
    } catch (const tsourceerror& error) {
      diagnose(shownpath(path), error.what());
      return nullptr;
    }
    return side;
  }
  side->archive = tarchive::open(path, nameencoding);
  if (!side->archive) {
    return nullptr;
  }
  side->source = archivesource(side->archive->pck(), path);
  return side;
}

std::vector<const titem*> selecteditems(const tsource& source, tselection& selection) {
  std::vector<const titem*> items;
  for (const titem& item : source.items()) {
    if (selection.selects(item.path, item.directory)) {
      items.push_back(&item);
    }
  }
  return items;
}

void diagnosefile(const tside& side, const std::string& path, const std::string& why) {
  diagnose(shownpath(side.path) + ": " + shownpath(path), why);
}
