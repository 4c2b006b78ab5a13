/*
 * Gives converters inert defaults: init reports failure, input is ignored and no output comes, so
 * a derived converter overrides what it supports.
 */
#include "diraccess/streamconversion.h"

std::string tstreamconversion::errorstring() { return "other error"; }
bool tstreamconversion::init() { return false; }
void tstreamconversion::setinput(const void*, int32_t) {}
int32_t tstreamconversion::getoutput(void*, int32_t) { return 0; }
bool tstreamconversion::hasinput() { return false; }
void tstreamconversion::spare() {}
void tstreamconversion::endofinput() {}
void tstreamconversion::reset() {}
void tstreamconversion::done() {}
