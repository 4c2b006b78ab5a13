// Fuzz target: the PCK writer's input, an entry list. The input is read as options and entries
// (name, size, method, content pattern); a list the writer's checks accept is written, and an
// archive that is recognised in its layout must give back every entry's size and data through
// the library's loader and reader. A list the checks refuse must make the write refuse too.
// Entries may be carried: their stored bytes (the data, or their raw deflate stream) are given
// and must be written as they are.
//
// Everything stays in memory and compresses on one thread, and an input holds at most 1 MiB of
// data, so that a run tries thousands of inputs a second rather than a few; small piece sizes
// still cut entries into many pieces.
//
// Input: one byte of options (bit 0: 12-byte layout; bits 1-2: piece size; bits 5-7: level),
// then entries of one byte name length, the name, three bytes of size (two bytes plus a byte),
// one byte of method (0-2: stored, deflate, smaller; 3: carried stored; 4: carried deflated) and
// one byte of pattern.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "diraccess/Unitdiraccesspckf.h"
#include "format/writer.h"

using namespace pckx;

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

constexpr size_t inputdatalimit = 1 << 20;

class tcontent : public tpckcontent {
public:
  std::vector<std::string> data;   // what each entry reads back as
  std::vector<std::string> stored; // what the writer reads: data, or a carried entry's bytes
  std::unique_ptr<tstream> open(size_t index) override {
    return std::make_unique<tmemorystream>(stored[index]);
  }
};

// The raw deflate stream of data, as another writer would have made it.
std::string rawdeflate(const std::string& data) {
  z_stream stream{};
  check(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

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
  options.threads = 1;
  options.level = 1 + (flags >> 5);

  std::vector<tpckwriteentry> entries;
  tcontent content;
  std::set<std::string> names;
  std::string_view name, sizebytes;
  size_t total = 0;
  for (int length = in.byte(); length >= 0 && entries.size() < 64; length = in.byte()) {
    if (!in.take(static_cast<size_t>(length), name) || !in.take(3, sizebytes)) {
      break;
    }
    int method = in.byte(), kind = in.byte();
    if (kind < 0) {
      break;
    }
    size_t bytes = (static_cast<unsigned char>(sizebytes[0]) |
                    static_cast<size_t>(static_cast<unsigned char>(sizebytes[1])) << 8) +
                   static_cast<unsigned char>(sizebytes[2]);
    if (total + bytes > inputdatalimit || !names.insert(std::string(name)).second) {
      continue;
    }
    total += bytes;
    tpckwriteentry entry{std::string(name), static_cast<int64_t>(bytes),
                         static_cast<tpckmethod>(method % 5 < 3 ? method % 5 : 3)};
    content.data.push_back(pattern(bytes, kind));
    content.stored.push_back(method % 5 == 4 ? rawdeflate(content.data.back())
                                             : content.data.back());
    if (entry.method == tpckmethod::carried) {
      entry.carried = {static_cast<int32_t>(content.stored.back().size()),
                       method % 5 == 4 ? pck::methoddeflate : pck::methodstored};
    }
    entries.push_back(std::move(entry));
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
      if (entries[i].method == tpckmethod::carried) {
        check(written[i].method == entries[i].carried.methodcode);
        check(out.bytes.compare(static_cast<size_t>(written[i].offset), content.stored[i].size(),
                                content.stored[i]) == 0);
      }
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
