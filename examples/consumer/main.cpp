// pcklister ARCHIVE [NAME]: lists every entry of a PCK archive through the pckextract library,
// then prints the data of the entry named NAME (exactly as stored, such as docs/guide.txt).
#include <cstdio>
#include <memory>
#include <optional>

#include <pckx/pckx.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pcklister ARCHIVE [NAME]\n");
    return 2;
  }
  try {
    std::unique_ptr<pckx::tpckarchive> archive = pckx::tpckarchive::open(argv[1]);
    for (const pckx::tentry& entry : archive->entries()) {
      std::printf("%s (%d bytes)\n", entry.name.c_str(), static_cast<int>(entry.size));
    }
    if (argc > 2) {
      std::optional<int32_t> index = archive->find(argv[2]);
      if (!index) {
        std::fprintf(stderr, "pcklister: %s: no such entry\n", argv[2]);
        return 1;
      }
      std::unique_ptr<pckx::tentryreader> reader = archive->openentry(*index);
      char block[4096];
      while (size_t got = reader->read(block, sizeof block)) {
        std::fwrite(block, 1, got, stdout);
      }
    }
  } catch (const pckx::tpckerror& error) { // no archive, a damaged table or damaged data
    std::fprintf(stderr, "pcklister: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
