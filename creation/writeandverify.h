// A new archive written whole into the temporary file beside its name, then read back as
// extraction will read it, before it may take its name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "creation/scan.h"
#include "extraction/progress.h"
#include "format/writer.h"
#include "platform/atomicfile.h"

// Writes entries from content into file, calls written, then checks what was written against
// files (each entry's name and size, in the same order): "" when file may be committed, else
// what stands in the way. Tells progress of the entries and bytes written (the bytes read from
// their sources: the stored bytes of an entry carried over as it is), last once everything is
// written and before the check. Raises what the writer
// raises (epckwrite for an entry it refuses or whose source changed, tpckerror for a source
// archive that fails), esystemerror, and estopped when progress answers stop: file is then not
// to be committed, and its destructor removes it.
std::string writeandverify(pckx::tatomicfile& file,
                           const std::vector<pckx::tpckwriteentry>& entries,
                           pckx::tpckcontent& content, const std::vector<tcreatefile>& files,
                           const pckx::tpckwriteoptions& options,
                           const std::function<void()>& written = {},
                           const pckx::tprogressfunction& progress = {});
