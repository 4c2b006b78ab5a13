// The converter interface's base behaviour: errorstring reads the table next to the error types;
// every other operation does nothing.
#include "inflate/streamconversion.h"

namespace pckx {

std::string tstreamconversion::errorstring() {
  for (const tconversionerrortext& entry : conversionerrortexts) {
    if (entry.errortype == errortype) {
      return entry.text;
    }
  }
  return conversionothererrortext;
}
bool tstreamconversion::init() {
  return false;
}
void tstreamconversion::setinput(const void*, int32_t) {}
int32_t tstreamconversion::getoutput(void*, int32_t) {
  return 0;
}
bool tstreamconversion::hasinput() {
  return false;
}
void tstreamconversion::spare() {}
void tstreamconversion::endofinput() {}
void tstreamconversion::reset() {}
void tstreamconversion::done() {}

} // namespace pckx
