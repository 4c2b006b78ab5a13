// What the tests of the archive file reader share: a converter that shows how it is driven, and
// an archive over bytes in memory whose table the test writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive_file.h"
#include "tests/support/countingsync.h"
#include "tests/support/tablearchive.h"

using namespace pckx;

// What the stretching converter saw, and how it behaves. Instances are made without arguments,
// so they share these.
struct tconverterlog {
  std::vector<std::string> events; // "in <length>", "end", "reset"
  std::vector<int32_t> rooms;      // room of every getoutput
};
struct tconvertersettings {
  int32_t ratio = 1;      // output bytes per input byte
  bool initresult = true; // what init answers
  int64_t damagedat = -1; // damaged once more than this many bytes have come out
  bool stall = false;     // makes nothing, yet claims it can go on once it holds input
};
extern tconverterlog convlog;
extern tconvertersettings convsettings;

// A converter that repeats each input byte ratio times; with ratio 1 it copies its input.
extern const tstreamconversionclass tstretchclass;
std::string stretched(const std::string& input, int32_t ratio);

// An archive stream that counts its reads.
class tcountingstream : public tmemorystream {
public:
  using tmemorystream::tmemorystream;
  int32_t readat(int64_t position, void* buffer, int32_t count) override {
    ++reads;
    return tmemorystream::readat(position, buffer, count);
  }
  int reads = 0;
};

// An archive object over bytes in memory, its lock counted, its table given by the test.
class treaderarchive : public ::testing::Test {
protected:
  void SetUp() override;

  void makearchive(std::string bytes);
  tdbentry& add(const std::u16string& name, int32_t offset, int32_t size, int32_t storedsize,
                tconversion conversion = nullptr);
  // An archive with one entry, /f, whose stored bytes lie behind some other bytes.
  std::unique_ptr<tdiraccessfilebase> openone(const std::string& stored, int32_t size,
                                              tconversion conversion, int32_t accessmode = 0);

  tsynccounts locks;
  std::unique_ptr<tcountingstream> stream;
  std::unique_ptr<ttablearchive> archive;
};

tarchivefile& asarchivefile(tdiraccessfilebase& file);
// The conversion of a streamed entry.
tstreamedread& streamed(tdiraccessfilebase& file);

struct treadresult {
  std::vector<int32_t> counts;
  std::string data;
};

// Reads in blocks until a read returns 0.
treadresult readall(tstream& file, int32_t block);
std::string readsome(tstream& file, int32_t count);

// The message of the E that action raises, or "".
template <class E> std::string raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    return error.message();
  }
  return "";
}
