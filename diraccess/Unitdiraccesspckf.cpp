// The PCK driver: recognisepck tells an archive and its layout from the header and the first
// entry's fixed part; tpcktablereader reads the entry table, two reads of the stream per entry
// (fixed part, name), for both faces; readdirectory puts it into the engine's entries and has the
// engine decode the names and fix the directory tree up.
#include "diraccess/Unitdiraccesspckf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "platform/exceptions.h"

namespace pckx {

bool tdiraccesspckf::init() {
  return recognisepck(*stream, shortlayout);
}

void tdiraccesspckf::readdirectory() {
  entries.clear();
  tpcktablereader table(*stream, shortlayout);
  entries.resize(static_cast<size_t>(table.count()));
  tpckfields fields;
  for (int32_t i = 0; i < table.count(); ++i) {
    auto entry = std::make_unique<tdbentry>();
    tdbentry& current = *entry;
    entries[static_cast<size_t>(i)] = std::move(entry);
    table.next(fields);
    current.rawname = "/" + fields.rawname;
    current.size = fields.size;
    current.storedsize = fields.storedsize;
    current.offset = fields.offset;
    if (!shortlayout) {
      current.conversion = methodof(fields.method, shortlayout).decoder;
    }
  }
  decodenames();
  fixdirectory();
}

} // namespace pckx
