// The version pck reports, the project's own.
#pragma once

extern const char* const pckversion;
