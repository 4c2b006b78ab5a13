/*
 * Runs the extractor and turns any standard or library exception that escapes it into a printed
 * error and exit code 1.
 */
#include <new>
#include <string>
#include <vector>

#include "extractor/extractor.h"
#include "platform/console.h"
#include "platform/exceptions.h"
#include "platform/program.h"

using namespace pckx;

int main(int argc, char** argv) {
  ignorebrokenpipe();
  // Worked out before the try, since the handlers need it.
  const std::string module = modulename(argc > 0 ? argv[0] : nullptr);
  try {
    std::vector<std::string> args = programarguments(argc, argv);
    int code = runextractor(args);
    // Flushed inside the try, so that a failing last write is reported as well.
    console::flush();
    return code;
  } catch (const Exception& error) {
    return reportescapingerror(error.classname(), error.address(), error.message(), module);
  } catch (const std::bad_alloc&) {
    EOutOfMemory error;
    return reportescapingerror(error.classname(), error.address(), error.message(), module);
  } catch (const std::exception& error) {
    return reportescapingerror("Exception", 0, error.what(), module);
  }
}
