// Our inflater against zlib's inflate, call by call: streams from several encoders read with
// input and room of many sizes, one stream for each of zlib's data error messages, and damaged
// streams made at random (PCKEXTRACT_INFLATE_STREAMS sets how many; fewer under the sanitizers).
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "inflate/inflater.h"
#include "tests/support/inflatediff.h"
#include "tests/support/inflatestreams.h"

namespace {

const uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

const std::vector<std::vector<tinflatestep>> chunkings = {
    {{1u << 30, 1u << 20}}, {{1, 1}},     {{7, 13}, {0, 300}, {5000, 0}}, {{1, 65536}},
    {{65536, 1}},           {{19, 4096}}, {{65536, 333}, {3, 70000}},     {{300, 259}},
    {{65536, 4096}}, // the fast loop's matches mostly out of the window, which wraps
};

TEST(inflater, encodersstreamsreadinanychunks) {
  std::mt19937_64 random(26);
  for (size_t size : {0, 1, 100, 5000, 70000, 140000}) {
    std::string data = inflatedata(random, size);
    for (unsigned pick = 0; pick < 24; ++pick) {
      tbasestream base = inflateencode(data, pick);
      for (const auto& steps : chunkings) {
        EXPECT_EQ(inflatediff(bytes(base.stream), base.stream.size(), steps), "")
            << base.encoder << ", " << size << " bytes";
      }
    }
  }
}

// Where a stream can be resumed between two blocks: output and input offsets (the bits of the
// byte before in still unread), not counting the stream's start and end.
struct tboundary {
  size_t out, in;
  unsigned bits;
  bool operator==(const tboundary&) const = default;
};

std::vector<tboundary> zlibboundaries(const std::string& stream, size_t size) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::string out(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  std::vector<tboundary> found;
  while (inflate(&z, Z_BLOCK) == Z_OK) {
    if ((z.data_type & 128) && !(z.data_type & 64) && z.total_out > 0) {
      found.push_back({z.total_out, z.total_in, static_cast<unsigned>(z.data_type & 7)});
    }
  }
  inflateEnd(&z);
  return found;
}

std::vector<tboundary> ourboundaries(const std::string& stream, size_t size) {
  pckx::tinflater inflater;
  inflater.stopatblocks = true;
  std::string out(size + 1, '\0');
  inflater.next_in = bytes(stream);
  inflater.avail_in = static_cast<uint32_t>(stream.size());
  inflater.next_out = reinterpret_cast<uint8_t*>(out.data());
  inflater.avail_out = static_cast<uint32_t>(out.size());
  std::vector<tboundary> found;
  while (inflater.inflate() == pckx::inflateok) {
    size_t made = out.size() - inflater.avail_out;
    if (inflater.atblockstart() && made > 0) {
      size_t taken = stream.size() - inflater.avail_in;
      found.push_back({made, taken - inflater.heldbits() / 8, inflater.heldbits() % 8});
    }
  }
  return found;
}

// The rest of the data from a boundary: the bits left of the byte before it, then its window.
std::string resumed(pckx::tinflater& inflater, const std::string& stream, const std::string& data,
                    const tboundary& at) {
  inflater.reset();
  if (at.bits > 0) {
    inflater.prime(at.bits, static_cast<uint8_t>(stream[at.in - 1]) >> (8 - at.bits));
  }
  size_t window = std::min<size_t>(at.out, 32768);
  inflater.setdictionary(bytes(data) + at.out - window, static_cast<uint32_t>(window));
  std::string out(data.size() - at.out + 1, '\0');
  inflater.next_in = bytes(stream) + at.in;
  inflater.avail_in = static_cast<uint32_t>(stream.size() - at.in);
  inflater.next_out = reinterpret_cast<uint8_t*>(out.data());
  inflater.avail_out = static_cast<uint32_t>(out.size());
  if (inflater.inflate() != pckx::inflatestreamend) {
    return "not ended";
  }
  out.resize(out.size() - inflater.avail_out);
  return out;
}

// Leaves inflater in the middle of stream, its window and tables full of it.
void leavehalfway(pckx::tinflater& inflater, const std::string& stream, size_t made) {
  inflater.reset();
  std::string out(made, '\0');
  inflater.next_in = bytes(stream);
  inflater.avail_in = static_cast<uint32_t>(stream.size());
  inflater.next_out = reinterpret_cast<uint8_t*>(out.data());
  inflater.avail_out = static_cast<uint32_t>(out.size());
  inflater.inflate();
}

// Random access stops at block boundaries and resumes there: ours stops where zlib's Z_BLOCK
// does, and from each stop gives the rest of the data, with a new inflater and with one reset
// in the middle of another stream.
TEST(inflater, stopsbetweenblocksandresumesthere) {
  std::mt19937_64 random(1952);
  pckx::tinflater reused;
  for (unsigned pick = 0; pick < 24; ++pick) {
    std::string data = inflatedata(random, 150000) + inflatedata(random, 150000);
    tbasestream base = inflateencode(data, pick);
    std::vector<tboundary> ours = ourboundaries(base.stream, data.size());
    ASSERT_EQ(ours, zlibboundaries(base.stream, data.size())) << base.encoder;
    for (size_t i = 0; i < ours.size(); i += 1 + ours.size() / 8) {
      pckx::tinflater fresh;
      ASSERT_EQ(resumed(fresh, base.stream, data, ours[i]), data.substr(ours[i].out))
          << base.encoder << ", from " << ours[i].out;
      leavehalfway(reused, base.stream, 20000 + i * 997);
      ASSERT_EQ(resumed(reused, base.stream, data, ours[i]), data.substr(ours[i].out))
          << base.encoder << ", from " << ours[i].out << ", reused";
    }
  }
}

// Builds a stream bit by bit, first bit first (RFC 1951, 3.1.1).
struct tbits {
  std::string out;
  unsigned used = 8;
  tbits& put(unsigned value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (used == 8) {
        out += '\0';
        used = 0;
      }
      out.back() = static_cast<char>(out.back() | ((value >> i) & 1) << used++);
    }
    return *this;
  }
  // A Huffman code, most significant bit first.
  tbits& code(unsigned value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      put(value >> i & 1, 1);
    }
    return *this;
  }
};

// A dynamic block header with code length code lengths clens (in the order they are sent).
tbits dynamic(unsigned hlit, unsigned hdist, const std::vector<unsigned>& clens) {
  tbits b;
  b.put(1, 1).put(2, 2).put(hlit, 5).put(hdist, 5).put(static_cast<unsigned>(clens.size()) - 4, 4);
  for (unsigned length : clens) {
    b.put(length, 3);
  }
  return b;
}

TEST(inflater, everydataerrormessage) {
  // Lengths of zero by symbol 18, whose code is code18 (codelength bits long).
  auto zeros = [](tbits b, unsigned count, unsigned code18, unsigned codelength) {
    while (count > 0) {
      unsigned run = std::min(count, 138u);
      b.code(code18, codelength).put(run - 11, 7);
      count -= run;
    }
    return b;
  };
  // Code length codes in the order sent: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
  const std::vector<unsigned> zeroand18 = {0, 0, 1, 1}; // 0: 0, 18: 1
  const std::vector<unsigned> zeroand16 = {1, 0, 0, 1}; // 0: 0, 16: 1
  std::vector<unsigned> four(18, 0);                    // 0: 00, 1: 01, 2: 10, 18: 11
  four[2] = four[3] = four[15] = four[17] = 2;
  auto fourzeros = [&](unsigned count) { return zeros(dynamic(0, 0, four), count, 3, 2); };
  struct tcase {
    std::string stream;
    const char* message;
  };
  const std::vector<tcase> cases = {
      {tbits().put(1, 1).put(3, 2).out, "invalid block type"},
      {tbits().put(1, 1).put(0, 2).put(0, 5).put(0x1234, 16).put(0x1234, 16).out,
       "invalid stored block lengths"},
      {dynamic(30, 0, {0, 0, 0, 0}).out, "too many length or distance symbols"},
      {dynamic(0, 30, {0, 0, 0, 0}).out, "too many length or distance symbols"},
      {dynamic(0, 0, {0, 0, 0, 1}).out, "invalid code lengths set"},
      {dynamic(0, 0, zeroand16).code(1, 1).put(0, 2).out, "invalid bit length repeat"},
      {zeros(dynamic(0, 0, zeroand18), 257, 1, 1).code(1, 1).put(127, 7).out,
       "invalid bit length repeat"},
      {zeros(dynamic(0, 0, zeroand18), 258, 1, 1).out, "invalid code -- missing end-of-block"},
      // 256 alone, of length 2: incomplete beyond a single one-bit code.
      {fourzeros(256).code(2, 2).code(1, 2).out, "invalid literal/lengths set"},
      // 256 alone, of length 1 (allowed); the only distance of length 2.
      {fourzeros(256).code(1, 2).code(2, 2).out, "invalid distances set"},
      // 256 alone, of length 1: its other one-bit code is invalid.
      {fourzeros(256).code(1, 2).code(1, 2).code(1, 1).out, "invalid literal/length code"},
      // Fixed code: symbol 286.
      {tbits().put(1, 1).put(1, 2).code(0xc6, 8).out, "invalid literal/length code"},
      // Length 3 (symbol 257), distance symbol 30.
      {tbits().put(1, 1).put(1, 2).code(1, 7).code(30, 5).out, "invalid distance code"},
      // Length 3, distance 1 at the start of the stream.
      {tbits().put(1, 1).put(1, 2).code(1, 7).code(0, 5).out, "invalid distance too far back"},
  };
  for (const auto& c : cases) {
    pckx::tinflater ours;
    std::vector<uint8_t> room(1000);
    ours.next_in = bytes(c.stream);
    ours.avail_in = static_cast<uint32_t>(c.stream.size());
    ours.next_out = room.data();
    ours.avail_out = 1000;
    EXPECT_EQ(ours.inflate(), pckx::inflatedataerror) << c.message;
    EXPECT_STREQ(ours.msg != nullptr ? ours.msg : "", c.message);
    for (const auto& steps : chunkings) {
      EXPECT_EQ(inflatediff(bytes(c.stream), c.stream.size(), steps), "") << c.message;
    }
  }
}

size_t randomstreams() {
  if (const char* set = std::getenv("PCKEXTRACT_INFLATE_STREAMS")) {
    return std::strtoull(set, nullptr, 10);
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 20000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return 20000;
#else
  return 100000;
#endif
#else
  return 100000;
#endif
}

TEST(inflater, randomdamagedstreams) {
  std::mt19937_64 random(1951);
  std::vector<tbasestream> bases;
  for (unsigned i = 0; i < 200; ++i) {
    size_t size = random() % 4 == 0 ? random() % 100000 : random() % 6000;
    bases.push_back(inflateencode(inflatedata(random, size), static_cast<unsigned>(random())));
  }
  size_t count = randomstreams();
  for (size_t i = 0; i < count; ++i) {
    const tbasestream& base = bases[random() % bases.size()];
    auto kind = static_cast<unsigned>(random() % inflatemutations);
    std::string stream = inflatemutate(random, base.stream, kind);
    std::string diff = inflatediff(bytes(stream), stream.size(), inflatesteps(random));
    ASSERT_EQ(diff, "") << base.encoder << ", mutation " << kind << ", stream " << i;
  }
}

} // namespace
