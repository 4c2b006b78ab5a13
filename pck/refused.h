// The names an entry that extraction refuses is stored under, for messages that name it as the
// archive holds it: a name such as "/etc/x" becomes a directory with an empty name, which the walk
// refuses as a whole, with no name of its own to show.
#pragma once

#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "extraction/walk.h"

// The stored names of the files below a refused directory, or of a refused file, in table order,
// each as the archive holds it (without the "/" in front that the table adds); the entry's path
// when none is found.
std::vector<std::string> refusednames(const pckx::tdiraccessarchive& archive,
                                      const pckx::twalkentry& entry);
