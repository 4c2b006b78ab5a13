/*
 * Prepares the directory that extraction writes below and, with --verbose, the printing of each
 * completed path. A failure of standard output met while printing is held in a function-local
 * static until flushverbose rethrows it, so flushverbose belongs after the walk.
 */
#include "pck/extractoutput.h"

#include <exception>

#include "extraction/shown.h"
#include "pck/diagnostics.h"
#include "pck/interrupt.h"
#include "platform/exceptions.h"
#include "platform/pathinfo.h"
#include "platform/stdstreams.h"

using namespace pckx;

namespace {

// A failure of standard output while paths are printed; it ends the run once the walk is over.
std::exception_ptr& outputfailure() {
  static std::exception_ptr failure;
  return failure;
}

} // namespace

std::unique_ptr<tsafeoutput> openextractoutput(const textractoptions& options) {
  const std::string& dir = options.directory;
  if (!dir.empty() && !makedirectories(dir)) {
    // Reached only once makedirectories has failed: a path that exists as something other than a
    // directory gets its own message.
    diagnose(shownpath(dir), pathexists(dir) && !isdirectorypath(dir)
                                 ? "not a directory; -C names the directory to extract into"
                                 : "cannot make the directory");
    return nullptr;
  }
  tsafeoutput::toptions output;
  output.keepexisting = options.keepexisting;
  if (options.verbose) {
    output.written = [](const std::string& local) {
      try {
        stdstreams::out(shownpath(local) + "\n");
        if (stdstreams::outisterminal()) {
          stdstreams::flushout();
        }
      } catch (const EInOutError&) {
        // Let out of here, the exception would pass into the code writing the file. A later
        // failure replaces an earlier one.
        outputfailure() = std::current_exception(); // standard output's, not the file's
      }
    };
  }
  setactivity(options.archive, dir.empty() ? "extracting" : "extracting into " + shownpath(dir));
  try {
    return std::make_unique<tsafeoutput>(dir, std::move(output));
  } catch (const EInOutError& error) {
    diagnose(shownpath(dir.empty() ? "." : dir), error.reason());
    return nullptr;
  }
}

void flushverbose() {
  if (outputfailure()) {
    std::rethrow_exception(outputfailure());
  }
  stdstreams::flushout();
}
