/*
 * Reads the arguments, finds the archives that match the file name and extracts them one after
 * another into the current directory. A single run state, holding the options and the failure
 * count, is passed by reference through all the archives and read by the closing summary. An
 * archive that cannot be opened or initialised ends the loop, whereas failures counted in that
 * state do not.
 */
#include "extractor/extractor.h"

#include <memory>

#include "diraccess/Unitdiraccesspckf.h"
#include "extraction/extractdir.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/exceptions.h"
#include "platform/filestream.h"

using namespace pckx;

namespace {

struct toptions {
  std::string filename;
  trunstate run;
};

toptions parsearguments(const std::vector<std::string>& args) {
  toptions options;
  for (const std::string& arg : args) {
    if (arg.empty()) {
      continue;
    }
    if (arg == "-quiet") {
      options.run.quiet = true;
    } else if (arg == "-simulate") {
      options.run.simulate = true;
    } else if (arg[0] != '-') {
      // The last name wins: "a.pck b.pck" leaves "b.pck". Other arguments beginning with '-' are
      // passed over.
      options.filename = arg;
    }
  }
  return options;
}

void printusage() {
  console::writeline("vorlune PCK extractor");
  console::writeline("by kestrim");
  console::writeline("parameters: [\"-quiet\"] [\"-simulate\"] <filename>");
  console::writeline("filename can contain wildcards");
  console::writeline("extracts the contents to the current dir.");
}

void printsummary(const trunstate& run) {
  console::writeline("");
  if (run.simulate) {
    console::writeline("running in simulation mode, not written anything to disk");
  }
  if (run.failures == 0) {
    console::writeline("done");
  } else {
    console::writeline("done, " + std::to_string(run.failures) + " errors");
  }
}

// Extracts one matching archive; false when the run must stop (the line is printed).
bool extractarchive(const std::string& fullname, const std::string& pattern, trunstate& run) {
  std::unique_ptr<treadfilestream> stream = treadfilestream::open(fullname);
  if (!stream) {
    console::writeline("unable to open " + fullname);
    return false;
  }
  auto archive = std::make_unique<tdiraccesspckf>();
  archive->name = ansitowide(pattern);
  // The archive gets a plain pointer while this function keeps ownership, so the stream has to
  // outlive the archive.
  archive->stream = stream.get();
  if (!archive->init()) {
    console::writeline("failed to init " + fullname);
    return false;
  }
  tdiskoutput output; // the current directory
  // The empty path stands for the archive's root.
  extractdir(*archive, u"", run, output);
  // Archive before stream, because the archive still holds the pointer to it.
  archive.reset();
  stream.reset();
  return true;
}

} // namespace

int runextractor(const std::vector<std::string>& args) {
  toptions options = parsearguments(args);
  if (options.filename.empty()) {
    printusage();
    return 0;
  }
  std::string prefix = searchdirectory(options.filename);
  std::vector<std::string> matches = findfiles(options.filename);
  if (matches.empty()) {
    console::writeline("file not found");
    return 0;
  }
  for (const std::string& match : matches) {
    // The directory part is put back in front of each match: prefix "in/" and match "a.pck" open
    // "in/a.pck". A false result leaves at once, without a summary, and the exit code is still 0.
    if (!extractarchive(prefix + match, options.filename, options.run)) {
      return 0;
    }
  }
  if (!options.run.quiet) {
    printsummary(options.run);
  }
  return 0;
}

int reportescapingerror(const char* classname, uint32_t address, const std::string& message,
                        const std::string& module) {
  try {
    console::write(escapingerrortext(classname, module, address, message));
    // Inside the try, so that an error raised on flushing is swallowed too. The caller is already
    // in a catch handler, whose neighbours would not catch it.
    console::flush();
  } catch (...) {
    // standard output itself failed: the exit code still tells
  }
  return 1;
}
