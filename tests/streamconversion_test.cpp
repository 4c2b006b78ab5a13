/*
 * Checks the converter base class, its error texts and the creation of converters through a class
 * object. The base is driven directly, with errortype set by hand, since its operations leave that
 * field as it was. Creation is tried on a plain subclass and on the zlib converter, both reached
 * by dynamic_cast from the base pointer that create returns.
 */
#include <gtest/gtest.h>

#include "inflate/streamconversion.h"
#include "inflate/zlib_inflate.h"

using namespace pckx;

namespace {

TEST(streamconversion, errorstringgivesthetextofeacherrortype) {
  // The last four codes lie beside or far outside the known ones; -1 sits in the gap between 0 and
  // -2, so a plain range check would not do.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "No error"},
      {1, "EOF input stream"},
      {2, "Exceeded allowed output cap"},
      {3, "library initialisation error (bad compression param?)"},
      {-2, "stream error"},
      {-3, "data error"},
      {-4, "memory error"},
      {-5, "buffer error"},
      {-1, "other error"},
      {4, "other error"},
      {-6, "other error"},
      {INT32_MIN, "other error"},
  };
  tstreamconversion conversion;
  for (const auto& [errortype, text] : cases) {
    conversion.errortype = errortype;
    EXPECT_EQ(conversion.errorstring(), text) << errortype;
  }
}

TEST(streamconversion, baseoperationsleavetheerrortypealone) {
  tstreamconversion conversion;
  EXPECT_EQ(conversion.errortype, 0);
  // A nonzero value, so that an operation that cleared the field would show as well as one that
  // set it.
  conversion.errortype = conversiondataerror;
  char block[4] = {1, 2, 3, 4};
  EXPECT_FALSE(conversion.init());
  conversion.setinput(block, 4);
  EXPECT_EQ(conversion.getoutput(block, 4), 0);
  EXPECT_FALSE(conversion.hasinput());
  conversion.spare();
  conversion.endofinput();
  conversion.reset();
  conversion.done();
  EXPECT_EQ(conversion.errortype, conversiondataerror);
  EXPECT_EQ(block[0], 1);
}

// A converter whose fields have no initialisers of their own.
class tplainconversion : public tstreamconversion {
public:
  // An initialiser here would let the test below pass whatever createconversion does.
  int32_t counter;
  unsigned char bytes[64];
};

TEST(streamconversion, instancesmadethroughaclassstartwitheveryfieldzero) {
  const tstreamconversionclass plainclass{&createconversion<tplainconversion>};
  // One round could find zeroed memory by luck; made frees its object at the end of each round, so
  // later ones may get the soiled block back.
  for (int round = 0; round < 4; ++round) {
    std::unique_ptr<tstreamconversion> made = plainclass.create();
    auto* plain = dynamic_cast<tplainconversion*>(made.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->errortype, 0);
    EXPECT_EQ(plain->counter, 0);
    for (unsigned char byte : plain->bytes) {
      EXPECT_EQ(byte, 0);
    }
    // Leave garbage behind for the next allocation of the same size.
    plain->counter = -1;
    std::fill(std::begin(plain->bytes), std::end(plain->bytes), 0xAA);
  }

  std::unique_ptr<tstreamconversion> made = tzlib_inflateclass.create();
  auto* inflater = dynamic_cast<tzlib_inflate*>(made.get());
  ASSERT_NE(inflater, nullptr);
  EXPECT_EQ(inflater->errortype, 0);
  EXPECT_EQ(inflater->errorstring(), "No error");
  EXPECT_FALSE(inflater->needinput || inflater->initialised || inflater->zlibheader);
  EXPECT_EQ(inflater->zstream.next_in, nullptr);
  EXPECT_EQ(inflater->zstream.avail_in, 0u);
  EXPECT_EQ(inflater->zstream.state, nullptr);
  // zlib takes a null zalloc as the request for its own allocator.
  EXPECT_EQ(inflater->zstream.zalloc, nullptr);
}

} // namespace
