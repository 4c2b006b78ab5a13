#include "pck/version.h"

// PCK_VERSION comes from the project's version in CMake (0.1.0 when it has none).
const char* const pckversion = PCK_VERSION;
