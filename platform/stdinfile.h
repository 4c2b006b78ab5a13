// Standard input as a file that can be read at any position: the file itself when it is one,
// else (a pipe, a terminal) its bytes spooled to an unlinked temporary file in TMPDIR.
#pragma once

#include <string>

namespace pckx {

// A path that opens standard input's data as a seekable file, valid while the process runs; empty
// with the system's reason in error when the spool cannot be written.
std::string seekablestdin(std::string& error);

} // namespace pckx
