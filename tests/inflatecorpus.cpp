// The inflate corpus differential: damaged streams from several encoders through our inflater
// and zlib's, call by call, with chunking chosen at random. Base streams come from zlib (levels
// 1-9, strategies, flushes) and libdeflate (levels 1-12) made here, and from every file of the
// directories given (raw deflate made by other encoders: tests/inflatecorpus.sh makes Python's
// zlib and 7-Zip's). Prints the streams run, the differences (each with its stream kept in
// the working directory as inflate-difference-N) and how the streams ended.
// Usage: inflatecorpus COUNT SEED [DIRECTORY...]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <zlib.h>

#include "inflate/inflater.h"
#include "tests/support/inflatediff.h"
#include "tests/support/inflatestreams.h"

namespace {

const uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// How a stream ends with one call of zlib given all of it: the result, or the error message.
std::string outcome(const std::string& stream) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::vector<uint8_t> out(1 << 16);
  int result = Z_OK;
  z.next_in = const_cast<Bytef*>(bytes(stream));
  z.avail_in = static_cast<uInt>(stream.size());
  while (result == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
  }
  std::string text = result == Z_STREAM_END  ? "stream end"
                     : result == Z_BUF_ERROR ? "needs more input"
                                             : (z.msg != nullptr ? z.msg : "?");
  inflateEnd(&z);
  return text;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: inflatecorpus COUNT SEED [DIRECTORY...]\n");
    return 2;
  }
  size_t count = std::strtoull(argv[1], nullptr, 10);
  std::mt19937_64 random(std::strtoull(argv[2], nullptr, 10));
  std::vector<tbasestream> bases;
  for (int i = 3; i < argc; ++i) {
    for (const auto& item : std::filesystem::directory_iterator(argv[i])) {
      std::ifstream in(item.path(), std::ios::binary);
      bases.push_back(
          {item.path().filename().string(), std::string((std::istreambuf_iterator<char>(in)), {})});
    }
  }
  size_t external = bases.size();
  for (unsigned i = 0; i < 3000; ++i) {
    size_t size = random() % 8 == 0 ? 20000 + random() % 80000 : random() % 8000;
    bases.push_back(inflateencode(inflatedata(random, size), static_cast<unsigned>(random())));
  }
  std::map<std::string, size_t> ends, byencoder;
  size_t differences = 0;
  for (size_t i = 0; i < count; ++i) {
    // Streams of the other encoders are drawn as often as a quarter of all.
    size_t pick = external > 0 && random() % 4 == 0
                      ? random() % external
                      : external + random() % (bases.size() - external);
    const tbasestream& base = bases[pick];
    auto kind = static_cast<unsigned>(random() % inflatemutations);
    std::string stream = inflatemutate(random, base.stream, kind);
    std::string diff = inflatediff(bytes(stream), stream.size(), inflatesteps(random));
    if (!diff.empty()) {
      std::string name = "inflate-difference-" + std::to_string(differences++);
      std::ofstream(name, std::ios::binary) << stream;
      std::printf("difference: %s, mutation %u: %s (%s)\n", base.encoder.c_str(), kind,
                  diff.c_str(), name.c_str());
    }
    if (i % 64 == 0) {
      ++ends[outcome(stream)];
    }
    ++byencoder[base.encoder.substr(0, base.encoder.find_first_of(" -"))];
    if ((i + 1) % 1000000 == 0) {
      std::printf("%zu streams, %zu differences\n", i + 1, differences);
      std::fflush(stdout);
    }
  }
  std::printf("%zu streams, %zu differences\nhow a sample of one in 64 ended:\n", count,
              differences);
  for (const auto& [text, n] : ends) {
    std::printf("  %8zu  %s\n", n, text.c_str());
  }
  std::printf("streams by encoder:\n");
  for (const auto& [name, n] : byencoder) {
    std::printf("  %8zu  %s\n", n, name.c_str());
  }
  return differences == 0 ? 0 : 1;
}
