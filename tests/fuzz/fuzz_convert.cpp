// Fuzz target: the input side of pck convert. The input is an archive of another format, read
// by both readers (libzip's and libarchive's), as pck convert reads one; every member's data
// that would go into the PCK archive are then read to their end. A reader may refuse the input
// with an exception, but must never crash, hang or hand out data beyond what it holds.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "pck/converttar.h"
#include "pck/convertzip.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// Reads every file member's data as the writer would; the number of bytes.
void readmembers(tforeignarchive& archive) {
  std::vector<tcarryentry> entries;
  for (tforeignmember& member : archive.members) {
    if (!member.directory) {
      entries.push_back(member.entry);
    }
  }
  tcarrycontent content(entries, "", nullptr, archive.streams.get());
  std::vector<char> buffer(1 << 16);
  for (size_t i = 0; i < entries.size(); ++i) {
    const int64_t size = entries[i].write.sourcesize();
    std::unique_ptr<pckx::tstream> stream = content.open(i);
    int64_t done = 0;
    while (done < size) {
      int32_t got = stream->readat(done, buffer.data(), static_cast<int32_t>(buffer.size()));
      check(got >= 0 && got <= static_cast<int32_t>(buffer.size()));
      if (got == 0) {
        break;
      }
      done += got;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string directory = [] {
    std::string path =
        (std::filesystem::temp_directory_path() / ("fuzz-convert-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(path);
    return path;
  }();
  const std::string input = directory + "/input";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (bool zip : {true, false}) {
    try {
      tspool spool(directory + "/out.pck");
      tforeignarchive archive = zip ? readzip(input, spool) : readlibarchive(input, spool);
      readmembers(archive);
    } catch (const std::exception&) {
      // refused: what pck convert reports
    }
  }
  return 0;
}
