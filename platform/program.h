// The running program: its module name and process-wide settings.
#pragma once

#include <string>

namespace pckx {

// The last path component of the running executable (argv0's when it cannot be read).
std::string modulename(const char* argv0);

// A closed standard output then fails as an ordinary write instead of killing the process.
void ignorebrokenpipe();

} // namespace pckx
