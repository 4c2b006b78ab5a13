// The check of a new archive once written: read back through the library's own recognition,
// loader and listing, as extraction will read it, before it takes its name.
#pragma once

#include <string>
#include <vector>

#include "creation/scan.h"

// Empty when the archive at path is recognised in the layout asked for and lists exactly the
// files (names and sizes) and their directories; otherwise what stands in the way.
std::string verifyarchive(const std::string& path, const std::vector<tcreatefile>& files,
                          bool shortlayout);
