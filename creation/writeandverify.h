// A new archive written whole into the temporary file beside its name, then read back as
// extraction will read it, before it may take its name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "creation/scan.h"
#include "format/writer.h"
#include "platform/atomicfile.h"

// Writes entries from content into file, calls written, then checks what was written against
// files (each entry's name and size, in the same order): "" when file may be committed, else
// what stands in the way. Raises what the writer raises (epckwrite for an entry it refuses or
// whose source changed, tpckerror for a source archive that fails) and esystemerror.
std::string writeandverify(pckx::tatomicfile& file,
                           const std::vector<pckx::tpckwriteentry>& entries,
                           pckx::tpckcontent& content, const std::vector<tcreatefile>& files,
                           const pckx::tpckwriteoptions& options,
                           const std::function<void()>& written = {});
