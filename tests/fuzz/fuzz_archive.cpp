// Fuzz target: the input is an archive. It is recognised, walked whole in simulation mode
// (every directory listed, every file read to its end), its files are opened again and read
// forwards, backwards and whole, and its file objects are destroyed after the archive object.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "diraccess/Unitdiraccesspckf.h"
#include "extraction/extractdir.h"
#include "platform/console.h"

using namespace pckx;

namespace {

// Files opened again per input, and the largest entry read in whole-file mode.
constexpr size_t maxkept = 32;
constexpr int32_t maxwholefile = 1 << 20;

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// Reads the start of a file twice, with a seek back between: both reads must agree.
void rereadstart(tdiraccessfilebase& file) {
  char first[512], second[512];
  int32_t got = file.Read(first, sizeof first);
  check(got >= 0 && got <= static_cast<int32_t>(sizeof first));
  check(file.Seek(0, seekfrombeginning) == 0);
  int32_t again = file.Read(second, sizeof second);
  check(again == got && std::memcmp(first, second, static_cast<size_t>(got)) == 0);
}

void openentries(tdiraccessarchive& archive,
                 std::vector<std::unique_ptr<tdiraccessfilebase>>& kept) {
  for (size_t i = 0; i < archive.entries.size() && kept.size() < maxkept; ++i) {
    const tdbentry* entry = archive.entries[i].get();
    if (!entry || entry->isdir) {
      continue;
    }
    archive.accessmode = entry->size <= maxwholefile ? 2 : 0;
    std::unique_ptr<tdiraccessfilebase> file = archive.openfile(entry->name);
    if (file) {
      rereadstart(*file);
      kept.push_back(std::move(file));
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  console::discard();
  tmemorystream stream(std::string(reinterpret_cast<const char*>(data), size));
  auto archive = std::make_unique<tdiraccesspckf>();
  archive->stream = &stream;
  if (!archive->init()) {
    return 0;
  }
  std::vector<std::unique_ptr<tdiraccessfilebase>> kept;
  try {
    trunstate run;
    run.simulate = true;
    tdiskoutput nowhere; // never written: the run simulates
    extractdir(*archive, u"", run, nowhere);
    openentries(*archive, kept);
  } catch (const Exception&) {
    // damaged data end a run with a message; that is the expected way out
  }
  archive.reset();
  for (auto& file : kept) {
    char byte;
    try {
      file->Read(&byte, 1);
      check(false); // an orphaned file must refuse access
    } catch (const edirgone&) {
    }
  }
  kept.clear();
  return 0;
}
