// Decode speed of the deflated members of a ZIP archive, in memory on one thread: our inflater,
// zlib's inflate, libdeflate and (where built with it) ISA-L, in turn on the same buffers, each
// round in the same order. Prints each decoder's median over the rounds in MB/s of output and
// its ratio to zlib, from processor time. Two ways: each member in one call, and as the engine
// reads it (16 KiB of input a call, into 128 KiB blocks), for ours and zlib. Usage: inflatespeed
// ARCHIVE.zip [ROUNDS [DECODER...]] (decoders named: only those, and zlib)
#include <libdeflate.h>
#include <zlib.h>
#ifdef HAVE_ISAL
#include <isa-l.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "inflate/inflater.h"

namespace {

struct tmember {
  std::string stream;
  size_t size = 0;
};

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  }
  return v;
}

uint32_t le16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | uint32_t{static_cast<uint8_t>(s[at + 1])} << 8;
}

// The deflated members, from the central directory (no ZIP64).
std::vector<tmember> members(const std::string& zip) {
  size_t end = zip.rfind(std::string("PK\5\6", 4));
  std::vector<tmember> out;
  if (end == std::string::npos) {
    return out;
  }
  size_t count = le16(zip, end + 10);
  size_t at = le32(zip, end + 16);
  for (size_t i = 0; i < count; ++i) {
    uint32_t method = le16(zip, at + 10);
    size_t packed = le32(zip, at + 20), size = le32(zip, at + 24);
    size_t local = le32(zip, at + 42);
    if (method == 8 && size > 0) {
      size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
      out.push_back({zip.substr(data, packed), size});
    }
    at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
  }
  return out;
}

const uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

bool ours(const tmember& m, uint8_t* out) {
  pckx::tinflater inflater;
  inflater.next_in = bytes(m.stream);
  inflater.avail_in = static_cast<uint32_t>(m.stream.size());
  inflater.next_out = out;
  inflater.avail_out = static_cast<uint32_t>(m.size);
  return inflater.inflate() == pckx::inflatestreamend;
}

bool zlib(const tmember& m, uint8_t* out) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(bytes(m.stream));
  z.avail_in = static_cast<uInt>(m.stream.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(m.size);
  bool done = inflate(&z, Z_NO_FLUSH) == Z_STREAM_END;
  inflateEnd(&z);
  return done;
}

// As the engine reads: 16 KiB of input handed over when the last is used, output into
// consecutive 128 KiB blocks.
template <class T, class F> bool engine(const tmember& m, uint8_t* out, T& stream, F call) {
  const size_t input = 16384, block = 131072;
  size_t given = 0, made = 0;
  int result = 0;
  stream.avail_in = 0;
  while (made < m.size) {
    if (stream.avail_in == 0) {
      size_t n = std::min(input, m.stream.size() - given);
      stream.next_in = const_cast<decltype(stream.next_in)>(bytes(m.stream) + given);
      stream.avail_in = static_cast<uint32_t>(n);
      given += n;
    }
    size_t room = std::min(block - made % block, m.size - made);
    stream.next_out = out + made;
    stream.avail_out = static_cast<uint32_t>(room);
    result = call();
    made += room - stream.avail_out;
    if (result != 0 && result != -5) {
      break;
    }
  }
  return result == 1;
}

bool oursengine(const tmember& m, uint8_t* out) {
  pckx::tinflater inflater;
  return engine(m, out, inflater, [&] { return inflater.inflate(); });
}

bool zlibengine(const tmember& m, uint8_t* out) {
  z_stream z{};
  inflateInit2(&z, -15);
  bool done = engine(m, out, z, [&] { return inflate(&z, Z_NO_FLUSH); });
  inflateEnd(&z);
  return done;
}

bool libdeflate(const tmember& m, uint8_t* out) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  bool done = libdeflate_deflate_decompress(d, m.stream.data(), m.stream.size(), out, m.size,
                                            nullptr) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  return done;
}

#ifdef HAVE_ISAL
bool isal(const tmember& m, uint8_t* out) {
  inflate_state state;
  isal_inflate_init(&state);
  state.next_in = const_cast<uint8_t*>(bytes(m.stream));
  state.avail_in = static_cast<uint32_t>(m.stream.size());
  state.next_out = out;
  state.avail_out = static_cast<uint32_t>(m.size);
  return isal_inflate_stateless(&state) == ISAL_DECOMP_OK;
}
#endif

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: inflatespeed ARCHIVE.zip [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<tmember> all = members(zip);
  zip.clear();
  zip.shrink_to_fit();
  size_t largest = 0, total = 0;
  for (const auto& m : all) {
    largest = std::max(largest, m.size);
    total += m.size;
  }
  std::vector<uint8_t> out(largest + 64), reference(largest + 64);
  std::vector<std::pair<const char*, std::function<bool(const tmember&, uint8_t*)>>> decoders = {
      {"zlib", zlib},
      {"ours", ours},
      {"libdeflate", libdeflate},
#ifdef HAVE_ISAL
      {"isa-l", isal},
#endif
      {"zlib, engine's calls", zlibengine},
      {"ours, engine's calls", oursengine},
  };
  if (argc > 3) {
    std::erase_if(decoders, [&](const auto& d) {
      return std::string(d.first) != "zlib" &&
             std::find_if(argv + 3, argv + argc,
                          [&](const char* a) { return d.first == std::string(a); }) == argv + argc;
    });
  }
  std::map<std::string, std::vector<double>> seconds;
  for (int round = 0; round < rounds; ++round) {
    for (auto& [name, decode] : decoders) {
      double spent = 0;
      for (const auto& m : all) {
        // Processor time of this process: what other processes take on a shared machine does
        // not count.
        std::clock_t start = std::clock();
        bool done = decode(m, out.data());
        spent += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (round == 0) {
          zlib(m, reference.data());
          if (!done || std::memcmp(out.data(), reference.data(), m.size) != 0) {
            std::fprintf(stderr, "%s: wrong output\n", name);
            return 1;
          }
        }
      }
      seconds[name].push_back(spent);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double zlibtime = median(seconds["zlib"]);
  std::printf("%zu members, %zu bytes out, %d rounds\n", all.size(), total, rounds);
  for (auto& [name, decode] : decoders) {
    double t = median(seconds[name]);
    std::printf("%-22s %8.1f MB/s  %5.2fx zlib\n", name, static_cast<double>(total) / t / 1e6,
                zlibtime / t);
  }
  return 0;
}
