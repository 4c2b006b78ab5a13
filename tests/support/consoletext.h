// Console text in the tests: capturing what the library writes, and the escaping error text
// with its address masked.
#pragma once

#include <string>

#include "platform/console.h"

using namespace pckx;

// Everything the console is given while the object lives goes into text.
class tconsolecapture {
public:
  tconsolecapture() { console::tostring(&text); }
  ~tconsolecapture() { console::tostdout(); }
  tconsolecapture(const tconsolecapture&) = delete;
  tconsolecapture& operator=(const tconsolecapture&) = delete;

  std::string text;
};

// The output of a run with the address of its escaping error text (" in module pckextract at "
// and 8 upper-case hex digits) replaced by "ADDRESS". Output of any other form stays as it is.
std::string maskaddress(std::string output);
