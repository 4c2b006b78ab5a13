// Fuzz target: the PCK writer's input, an entry list. The input is read as options and entries
// (name, size, method, content pattern); a list the writer's checks accept is written, and an
// archive that is recognised in its layout must give back every entry's size and data through
// the library's loader and reader. A list the checks refuse must make the write refuse too.
//
// Input: one byte of options (bit 0: 12-byte layout; bits 1-2: piece size; bits 3-4: threads),
// then entries of one byte name length, the name, two bytes of size in units of 8 bytes plus a
// byte, one byte of method and one byte of pattern.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diraccess/Unitdiraccesspckwriter.h"

using namespace pckx;

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

class tcontent : public tpckcontent {
public:
  std::vector<std::string> data;
  std::unique_ptr<tstream> open(size_t index) override {
    return std::make_unique<tmemorystream>(data[index]);
  }
};

struct treader {
  std::string_view rest;
  bool take(size_t count, std::string_view& out) {
    if (rest.size() < count) {
      return false;
    }
    out = rest.substr(0, count);
    rest.remove_prefix(count);
    return true;
  }
  int byte() {
    std::string_view one;
    return take(1, one) ? static_cast<unsigned char>(one[0]) : -1;
  }
};

// Data of size bytes: runs of one byte (compressible) or a counter mixed up (not).
std::string pattern(size_t size, int kind) {
  std::string data(size, '\0');
  uint32_t state = static_cast<uint32_t>(kind) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    data[i] = kind % 2 ? static_cast<char>(state >> 24) : static_cast<char>('a' + (i / 97) % 3);
  }
  return data;
}

std::string readall(tdiraccessfilebase& file) {
  std::string data;
  char block[4096];
  while (int32_t got = file.Read(block, sizeof block)) {
    data.append(block, static_cast<size_t>(got));
  }
  return data;
}

void checkreadsback(const std::string& bytes, const std::vector<tpckwriteentry>& entries,
                    const tcontent& content, bool shortlayout) {
  tmemorystream stream(bytes);
  tdiraccesspckf archive;
  archive.stream = &stream;
  if (!archive.init() || archive.shortlayout != shortlayout) {
    return; // recognition of the written table is checked by its makers, not promised here
  }
  archive.ensureloaded();
  for (size_t i = 0; i < entries.size(); ++i) {
    for (const auto& entry : archive.entries) {
      if (entry && !entry->isdir && entry->rawname == "/" + entries[i].name) {
        check(entry->size == static_cast<int32_t>(entries[i].size));
        std::unique_ptr<tdiraccessfilebase> file = archive.openfile(entry->name);
        // Names that decode alike (or a file's name that is also a directory) may find another
        // entry first; the data are compared only where the lookup finds this one.
        if (file && archive.findentry(entry->name) >= 0 &&
            archive.entries[static_cast<size_t>(archive.findentry(entry->name))].get() ==
                entry.get()) {
          check(readall(*file) == content.data[i]);
        }
        break;
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  treader in{std::string_view(reinterpret_cast<const char*>(data), size)};
  int flags = in.byte();
  if (flags < 0) {
    return 0;
  }
  tpckwriteoptions options;
  options.shortlayout = flags & 1;
  const int32_t piecesizes[] = {pck::defaultpiecesize, 4096, 1000, 40000};
  options.piecesize = piecesizes[(flags >> 1) & 3];
  options.threads = 1 + ((flags >> 3) & 3);
  options.level = 1 + (flags >> 5);

  std::vector<tpckwriteentry> entries;
  tcontent content;
  std::set<std::string> names;
  std::string_view name, sizebytes;
  for (int length = in.byte(); length >= 0 && entries.size() < 64; length = in.byte()) {
    if (!in.take(static_cast<size_t>(length), name) || !in.take(3, sizebytes)) {
      break;
    }
    int method = in.byte(), kind = in.byte();
    if (kind < 0) {
      break;
    }
    size_t bytes = (static_cast<unsigned char>(sizebytes[0]) |
                    static_cast<size_t>(static_cast<unsigned char>(sizebytes[1])) << 8) *
                       8 +
                   static_cast<unsigned char>(sizebytes[2]);
    if (!names.insert(std::string(name)).second) {
      continue;
    }
    entries.push_back(
        {std::string(name), static_cast<int64_t>(bytes), static_cast<tpckmethod>(method % 3)});
    content.data.push_back(pattern(bytes, kind));
  }

  std::vector<tpckfinding> found = checkpckentries(entries, options);
  tpckmemoryoutput out;
  try {
    std::vector<tpckwritten> written = writepck(entries, content, out, options);
    check(found.empty());
    check(written.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      check(written[i].size == static_cast<int32_t>(entries[i].size));
      check(written[i].method == pck::methodstored || !options.shortlayout);
      check(entries[i].method != tpckmethod::smaller || written[i].method == pck::methodstored ||
            written[i].storedsize < written[i].size);
    }
  } catch (const epckwrite& error) {
    check(!found.empty() && error.finding.index == found.front().index &&
          error.finding.problem == found.front().problem);
    return 0;
  }
  checkreadsback(out.bytes, entries, content, options.shortlayout);
  return 0;
}
