// pcklister ARCHIVE [PATH]: lists every entry of a PCK archive through the pckextract library,
// then prints the file at PATH (an archive path such as /readme.txt).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "diraccess/Unitdiraccesspckf.h"
#include "diraccess/Unitutf8.h"
#include "platform/stream.h"

using namespace pckx;

namespace {

// Archive paths are UTF-16; the console wants UTF-8.
std::string utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
              static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

// Prints the tree below path, depth first, in the archive's listing order.
void list(tdiraccessbase& archive, const std::u16string& path) {
  tdiraccessentry entry;
  for (int32_t found = archive.findfirst(path, entry); found == 0;
       found = archive.findnext(entry)) {
    std::u16string child = path + u"/" + entry.name;
    if (entry.isdir) {
      std::printf("%s/\n", utf8(child).c_str());
      list(archive, child);
    } else {
      std::printf("%s (%d bytes)\n", utf8(child).c_str(), static_cast<int>(entry.size));
    }
  }
  archive.findclose(entry);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pcklister ARCHIVE [PATH]\n");
    return 2;
  }
  // Any tstream will do; this one holds the whole file in memory.
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "pcklister: %s: cannot open\n", argv[1]);
    return 2;
  }
  tmemorystream stream(std::string(std::istreambuf_iterator<char>(file), {}));

  tdiraccesspckf archive;
  archive.stream = &stream;
  if (!archive.init()) {
    std::fprintf(stderr, "pcklister: %s: not a PCK archive\n", argv[1]);
    return 2;
  }
  try {
    list(archive, u"");
    if (argc > 2) {
      std::unique_ptr<tdiraccessfilebase> entry = archive.openfile(utf8decode(argv[2]));
      if (!entry) {
        std::fprintf(stderr, "pcklister: %s: %s\n", argv[2], errortexts[archive.lasterror]);
        return 1;
      }
      char block[4096];
      for (int32_t got; (got = entry->Read(block, sizeof block)) > 0;) {
        std::fwrite(block, 1, static_cast<size_t>(got), stdout);
      }
    }
  } catch (const Exception& error) { // damaged archive data, a PATH that is not UTF-8
    std::fprintf(stderr, "pcklister: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
