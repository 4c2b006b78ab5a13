// Writes the seed corpora of the fuzz targets. Usage: makecorpus DIRECTORY
// (DIRECTORY/archive, DIRECTORY/names and DIRECTORY/inflate are filled).
#include <filesystem>
#include <iostream>

#include "tests/support/inflatestreams.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

namespace {

void archiveseeds(const std::string& directory) {
  std::string text = testbytes(3000, 1, true);
  // The names put '-', '.' and '/' right after a common prefix; these bytes sort in that order, so
  // plain byte order and order by directory differ. "x" is both a file and the directory of "x/y",
  // and "A/x" differs from the "a" entries' directory in case.
  std::vector<pckentry> nested = {{"a/b/c.txt", text, 1},
                                  {"a/b.txt", "b", 0},
                                  {"a/b-x", "x", 1},
                                  {"a-b", "", 0},
                                  {"a.txt", testbytes(300, 2), 0},
                                  {"c", "c", 1},
                                  {"A/x", "X", 0},
                                  {"x", "file", 0},
                                  {"x/y", "dir", 0}};
  // Each pair is a file name and that file's bytes. In utf8-and-legacy, the lone E9 is ill-formed
  // UTF-8, while C2 80 is well formed but encodes the C1 control U+0080. Strings holding a zero
  // byte are given an explicit length, as "n\0l" would otherwise stop after "n".
  std::vector<std::pair<std::string, std::string>> seeds = {
      {"empty", pckheader(0)},
      {"nested-long", writepck(nested)},
      {"nested-short", writepck(nested, true)},
      {"flat", writepck({{"one", "1"}, {"two", text, 1}, {"three", ""}})},
      {"utf8-and-legacy",
       writepck({{"caf\xC3\xA9/\xF0\x9F\x98\x80", "u", 1}, {"caf\xE9", "l"}, {"\xC2\x80", "c1"}})},
      {"negative-size", writepck({{"n", "x", 0, -1}, {"m/k", "k"}})},
      {"unsupported-method", writepck({{"packed", "data", 5}, {"minus", "data", -1}})},
      {"damaged-deflate",
       writepck({{"bad", "hello", 1, {}, {}, {}, {}, std::string("\xff\xff\xff", 3)}})},
      {"inflates-short", writepck({{"short", "abc", 1, 100}})},
      {"stored-beyond-end", writepck({{"far", "abc", 0, 5000}})},
      {"name-length-1000", writepck({{std::string(1000, 'n'), "x"}})},
      {"name-length-bad", writepck({{"a", "x"}, {"b", "y", 0, {}, {}, {}, 1001}})},
      {"cut-in-name", writepck({{"abc", "", 0}, {"defgh", ""}}).substr(0, 136 + 23 + 22)},
      {"hostile-names", writepck({{"../x", "x"},
                                  {"a/../../x", "x"},
                                  {"/etc/x", "x"},
                                  {".", "x"},
                                  {"a//b", "x"},
                                  {std::string("n\0l", 3), "x"},
                                  {"d/", "x"}})},
  };
  for (const auto& [name, bytes] : seeds) {
    writefile(directory + "/" + name, bytes);
  }
}

void nameseeds(const std::string& directory) {
  // The names target splits its input at newlines, so the fifth seed pairs a valid four-byte
  // character with ED A0 80, the surrogate D800. The last seed breaks the third byte, then the
  // second, then exceeds the range: F4 90 80 80 is 0x110000.
  const char* seeds[] = {"plain/name.txt",
                         "caf\xC3\xA9",
                         "caf\xE9",
                         "\xC2\x80",
                         "\xF0\x9F\x98\x80\n\xED\xA0\x80",
                         "\xEF\xBF\xBE\xEF\xBF\xBD",
                         "\xE0\x9F\x41\n\xE0\x41\x80\n\xF4\x90\x80\x80"};
  int i = 0;
  for (const char* seed : seeds) {
    writefile(directory + "/seed" + std::to_string(i++), seed);
  }
}

// Step bytes (one step: all input, 64 KiB of room; or three small ones) before streams from
// each encoder.
void inflateseeds(const std::string& directory) {
  std::mt19937_64 random(7);
  // The names of the steps' bytes follow fuzz_inflate's layout: a first byte of 0 means one step,
  // so 3 bytes; 2 means three steps, so 7 bytes. The explicit lengths are needed because the first
  // prefix begins with a zero byte.
  const std::string prefixes[] = {std::string("\0\xff\xff", 3),
                                  std::string("\2\x01\x07\x05\x80\xe0\x03", 7)};
  int i = 0;
  for (size_t size : {40, 900, 5000}) {
    std::string data = inflatedata(random, size);
    // Eight picks for each of three sizes make 24 files. Eight is even, so the alternation by i
    // starts alike for each size: picks 0, 6, 12 and 18 get the single step, and the others the
    // three small ones.
    for (unsigned pick = 0; pick < 24; pick += 3) {
      writefile(directory + "/seed" + std::to_string(i),
                prefixes[i % 2] + inflateencode(data, pick).stream);
      ++i;
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: makecorpus DIRECTORY\n";
    return 2;
  }
  std::string root = argv[1];
  // create_directories also makes a missing root and accepts directories that exist already, so
  // the corpora can be written again in place.
  std::filesystem::create_directories(root + "/archive");
  std::filesystem::create_directories(root + "/names");
  archiveseeds(root + "/archive");
  nameseeds(root + "/names");
  std::filesystem::create_directories(root + "/inflate");
  inflateseeds(root + "/inflate");
  return 0;
}
