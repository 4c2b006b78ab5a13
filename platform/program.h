// The running program: its module name and process-wide settings.
#pragma once

#include <string>
#include <vector>

namespace pckx {

// The last path component of the running executable (argv0's when it cannot be read).
std::string modulename(const char* argv0);

// The program's arguments after its name, in UTF-8: argv's here; on Windows those of
// GetCommandLineW split by CommandLineToArgvW's rules, an empty quoted pair giving none.
std::vector<std::string> programarguments(int argc, char** argv);

// A closed standard output then fails as an ordinary write instead of killing the process.
void ignorebrokenpipe();

} // namespace pckx
