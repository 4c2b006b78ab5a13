#include "extractor/walk.h"

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/filestream.h"

namespace {

const char* errortext(int32_t code) {
  return code >= 0 && code < static_cast<int32_t>(errortexts.size()) ? errortexts[code] : "";
}

void fail(trunstate& run, std::string_view reason) {
  ++run.failures;
  if (!run.quiet) {
    console::write("    FAILED: ");
    console::write(reason);
    console::flush();
  }
}

// An entry the walk does not touch: its line with the reason, counted as a failure.
void refuse(trunstate& run, const std::string& local, std::string_view reason) {
  if (!run.quiet) {
    console::write(local);
  }
  fail(run, reason);
  if (!run.quiet) {
    console::writeline("");
  }
}

// What the walk of one archive shares between its levels.
struct twalkstate {
  trunstate& run;
  std::unique_ptr<char[]> output; // the output files' buffer (or, simulating, the blocks read)

  std::span<char> outputbuffer() {
    if (!output) {
      output = std::make_unique_for_overwrite<char[]>(outputbuffersize);
    }
    return {output.get(), outputbuffersize};
  }
};

// One read of the copy loop. Should it raise, what was handed to the output file goes to disk
// first, as it would have without the buffer; a failure of that write is then the error raised.
int32_t readblock(tdiraccessfilebase& file, char* block, std::optional<toutputfile>& out) {
  try {
    return file.Read(block, copyblocksize);
  } catch (...) {
    if (out) {
      out->flush();
    }
    throw;
  }
}

// Copies an opened file to local (or only reads it when simulating); the bytes copied. Whatever
// the file can copy inside the system (stored data) goes first; the read loop takes the rest,
// each block read straight into the output file's buffer and written by taking it in there.
int64_t copyfile(tdiraccessfilebase& file, const std::string& local, twalkstate& walk) {
  std::optional<toutputfile> out;
  if (!walk.run.simulate) {
    out.emplace(local, walk.outputbuffer());
  }
  int64_t total = out ? file.copyto(0, *out, INT32_MAX) : 0;
  if (total > 0) {
    file.Seek(static_cast<int32_t>(total), seekfrombeginning);
  }
  int32_t got;
  do {
    char* block = out ? out->room(copyblocksize) : walk.outputbuffer().data();
    got = readblock(file, block, out);
    if (got <= 0) {
      break;
    }
    if (out) {
      out->commit(static_cast<size_t>(got));
    }
    total += got;
  } while (got == copyblocksize);
  if (out) {
    out->close();
  }
  return total;
}

void extractfile(tdiraccessbase& archive, const tdiraccessentry& entry, const std::string& child,
                 const std::string& local, twalkstate& walk) {
  trunstate& run = walk.run;
  if (!run.quiet) {
    console::write(local);
    console::flush();
  }
  std::unique_ptr<tdiraccessfilebase> file = archive.openfile(ansitowide(child));
  if (!file) {
    fail(run, errortext(archive.lasterror));
  } else {
    int64_t copied = copyfile(*file, local, walk);
    file.reset();
    if (copied < entry.size) {
      fail(run, "truncated");
    }
  }
  if (!run.quiet) {
    console::writeline("");
  }
}

} // namespace

std::string tolocalpath(const std::string& childpath) {
  return childpath.empty() ? std::string() : childpath.substr(1);
}

bool isunsafepath(const std::string& localpath) {
  size_t start = 0;
  while (true) {
    size_t end = localpath.find('/', start);
    std::string_view component(localpath.data() + start,
                               (end == std::string::npos ? localpath.size() : end) - start);
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos) {
      return true;
    }
    if (end == std::string::npos) {
      return false;
    }
    start = end + 1;
  }
}

namespace {

void walkdir(tdiraccessbase& archive, const std::u16string& path, twalkstate& walk) {
  trunstate& run = walk.run;
  std::string parent = widetoansi(path);
  tdiraccessentry entry;
  int32_t result = archive.findfirst(path, entry);
  while (result == 0) {
    std::string child = parent + "/" + widetoansi(entry.name);
    std::string local = tolocalpath(child);
    if (child.size() > maxchildpath) {
      refuse(run, local, "path too long");
    } else if (isunsafepath(local)) {
      refuse(run, local, "unsafe path");
    } else if (entry.isdir) {
      if (!run.simulate) {
        makedirectory(local);
      }
      walkdir(archive, ansitowide(child), walk);
    } else {
      extractfile(archive, entry, child, local, walk);
    }
    result = archive.findnext(entry);
  }
  archive.findclose(entry);
}

} // namespace

void extractdir(tdiraccessbase& archive, const std::u16string& path, trunstate& run) {
  twalkstate walk{run, nullptr};
  walkdir(archive, path, walk);
}
