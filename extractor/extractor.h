// The command line and the loop over matching archives.
#pragma once

#include <string>
#include <vector>

// Runs the tool on its arguments (those after the program's own name); the exit code.
// Errors that end the run escape as exceptions.
int runextractor(const std::vector<std::string>& args);

// Prints the text of an error that ended the run; the exit code 1.
int reportescapingerror(const char* classname, uint32_t address, const std::string& message,
                        const std::string& module);
