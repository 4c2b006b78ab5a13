/*
 * Tests bytes as unsigned, since signed ones never reach 0x80; decoding is left to ansitowide.
 */
#include "diraccess/Unitutf8.h"

#include "platform/codepage.h"
#include "platform/exceptions.h"

bool hashighbytes(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) {
      return true;
    }
  }
  return false;
}

std::u16string utf8decode(std::string_view text) { return ansitowide(text); }
