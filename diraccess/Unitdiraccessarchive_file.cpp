// The archive's files: openfile with its lookup and checks, and the file objects that read one
// entry's data through the library's entry reader. This is the one place where the reader's
// errors become the fixed errors of this face: "data error" (with inflate's message on the
// console first) and "did not read expected amount of bytes from source: GOT WANTED".
#include "diraccess/Unitdiraccessarchive_file.h"

#include <string>

#include "diraccess/Unitdiraccessarchive_faults.h"
#include "platform/console.h"
#include "platform/exceptions.h"

namespace pckx {

// Turns a path into a readable stream over one entry of the archive. resolve finds the entry and
// leaves the reason for a refusal in lasterror; openfile then builds the file object, registers it
// and calls start, which creates the core that Read, Seek and copyto hand their work to. start
// must therefore run before any of them. openfile, openreader and prefetchsource all take their
// plan from planof, so one entry is read the same way by each route.
std::unique_ptr<tdiraccessfilebase> tdiraccessarchive::openfile(const std::u16string& path) {
  int32_t index = resolve(path);
  if (index < 0) {
    return nullptr;
  }
  const tdbentry& entry = *entries[static_cast<size_t>(index)];
  auto file = std::make_unique<tarchivefile>(stream, entry);
  registerfile(file.get());
  // A failed start still hands out the file, so a caller has to look at lasterror as well as for a
  // null result.
  if (!file->start(entry.conversion, planof(entry))) {
    lasterror = errorinitfailed;
  }
  return file;
}

int32_t tdiraccessarchive::resolve(const std::u16string& path) {
  lasterror = errorsuccess;
  ensureloaded();
  int32_t index = findentry(path);
  if (index < 0) {
    lasterror = errornotfound;
    return -1;
  }
  prepareentry(index);
  // Taken only after the hook has run, so the checks below see whatever an override changed in the
  // entry.
  const tdbentry& entry = *entries[static_cast<size_t>(index)];
  // The directory test comes first, so a directory reports errorisdir whatever its conversion
  // holds. The two markers are recognised by address and are not called here.
  if (entry.isdir) {
    lasterror = errorisdir;
  } else if (entry.conversion == &conversionunsupported) {
    lasterror = errorunsupported;
  } else if (entry.conversion == &conversionaccessdenied) {
    lasterror = erroraccessdenied;
  }
  return lasterror == errorsuccess ? index : -1;
}

treadingplan tdiraccessarchive::planof(const tdbentry& entry) const {
  return readingplan(entry.conversion, entry.size, accessmode == 2);
}

std::unique_ptr<tentryreader> tdiraccessarchive::openreader(int32_t index, bool& started) {
  const tdbentry& entry = *entries[static_cast<size_t>(index)];
  auto reader =
      std::make_unique<tentryreadcore>(tentrysource(lock, stream, entry.offset, entry.storedsize),
                                       entry.size, entry.conversion, planof(entry));
  started = reader->started();
  return reader;
}

tprefetchsource prefetchsource(tdiraccessarchive& archive) {
  // Holds the archive by reference and looks the entry up at each call, so the archive must
  // outlive the returned source.
  auto placeof = [&archive](int32_t index) -> tentryplace {
    const tdbentry& entry = *archive.entries[static_cast<size_t>(index)];
    if (entry.isdir) {
      return {};
    }
    return {entry.conversion, entry.offset, entry.storedsize, entry.size, archive.planof(entry)};
  };
  return {archive.lock, archive.stream, placeof, nullptr};
}

Exception fixederror(const tpckerror& error) {
  if (error.kind() == terrorkind::truncated) {
    // With 10 bytes got and 25 wanted the text ends in "source: 10 25".
    return Exception(faulttext(tarchivefault::shortsource) + std::to_string(error.got()) + " " +
                     std::to_string(error.wanted()));
  }
  return Exception(faulttext(tarchivefault::dataerror));
}

// Copies the entry's numbers and keeps no reference to the entry, so the table may change while
// the file is open.
tarchivefile::tarchivefile(tstream* archivestream, const tdbentry& entry)
    : stream_(archivestream), offset_(entry.offset), storedsize_(entry.storedsize),
      entrysize_(entry.size) {}

bool tarchivefile::start(tconversion conversion, treadingplan plan) {
  core_ = std::make_unique<tentryreadcore>(tentrysource(*this, stream_, offset_, storedsize_),
                                           entrysize_, conversion, plan);
  return core_->started();
}

void tarchivefile::requireowner() const {
  if (!owner) {
    throw edirgone(dirgonetext(tdirgoneaccess::read));
  }
}

int32_t tarchivefile::Read(void* buffer, int32_t asked) {
  requireowner();
  try {
    return core_->readblock(buffer, asked);
  } catch (const tpckerror& error) {
    // A truncated entry prints nothing here; its counts travel in the exception's text.
    if (error.kind() == terrorkind::damaged) {
      console::writeline(error.reason());
    }
    throw fixederror(error);
  }
}

int64_t tarchivefile::copyto(int64_t position, toutputfile& out, int64_t count) {
  requireowner();
  return core_->copyat(position, out, count);
}

int32_t tarchivefile::Seek(int32_t offset, uint16_t origin) {
  return core_->seekto(offset, origin);
}

} // namespace pckx
