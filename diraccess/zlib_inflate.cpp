#include "diraccess/zlib_inflate.h"

const tstreamconversionclass tzlib_inflateclass{&createconversion<tzlib_inflate>};

bool tzlib_inflate::init() { return false; }
void tzlib_inflate::setinput(const void*, int32_t) {}
int32_t tzlib_inflate::getoutput(void*, int32_t) { return 0; }
bool tzlib_inflate::hasinput() { return false; }
void tzlib_inflate::reset() {}
void tzlib_inflate::done() {}
tzlib_inflate::~tzlib_inflate() { done(); }
