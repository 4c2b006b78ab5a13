// What pck does when SIGINT, SIGTERM or SIGHUP ends its run: it says what it was doing, removes
// the files it was writing under temporary names (so none is left half written, and nothing it
// made lies about to be packed by a later run), and exits with 128 + the signal's number.
#pragma once

#include <memory>
#include <string>

#include "platform/signals.h"

// Takes the ending signals from now on; made first in main, before any other thread.
std::unique_ptr<pckx::tsignalwatch> watchsignals();

// What the run is doing, for the message of an ending signal: what (an archive, shown as the
// user gave it) and doing ("extracting into out", "writing it").
void setactivity(const std::string& what, const std::string& doing);
