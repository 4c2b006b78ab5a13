/*
 * Supports tests of the archive file reader with a converter that logs how it is driven and a
 * fixture that serves an archive from memory. Converter and tests share a global log and global
 * settings, which SetUp puts back to their defaults, so a test changes settings in its own body.
 * The archive has to be made before entries are added to it; openone does both and opens the
 * entry.
 */
#include "tests/support/readerarchive.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/pckwriter.h"

tconverterlog convlog;
tconvertersettings convsettings;

namespace {

class tstretch : public tstreamconversion {
public:
  bool init() override { return convsettings.initresult; }
  void setinput(const void* block, int32_t length) override {
    convlog.events.push_back("in " + std::to_string(length));
    // Just the pointer is kept, so the block must stay valid until its output has been taken.
    input_ = static_cast<const unsigned char*>(block);
    length_ = length;
    used_ = 0;
  }
  int32_t getoutput(void* buffer, int32_t room) override {
    convlog.rooms.push_back(room);
    // Turns a caller that would loop forever into a failing test. The count runs over all
    // converters since the log was last cleared.
    if (convlog.rooms.size() > 100000) {
      throw std::runtime_error("asked for output without end");
    }
    if (convsettings.stall) {
      return 0;
    }
    auto made = static_cast<int32_t>(std::min<int64_t>(room, available()));
    auto* out = static_cast<unsigned char*>(buffer);
    for (int32_t i = 0; i < made; ++i) {
      // used_ counts output bytes, so dividing by the ratio finds the input byte: with ratio 3,
      // outputs 0 to 2 repeat byte 0 and 3 to 5 repeat byte 1.
      out[i] = input_[(used_ + i) / convsettings.ratio];
    }
    used_ += made;
    produced_ += made;
    // The call that crosses the limit still delivers its bytes. produced_ adds up over blocks
    // until reset, whereas used_ starts again with each block.
    if (convsettings.damagedat >= 0 && produced_ > convsettings.damagedat) {
      errortype = conversiondataerror;
    }
    return made;
  }
  bool hasinput() override { return convsettings.stall ? length_ > 0 : available() > 0; }
  void endofinput() override { convlog.events.push_back("end"); }
  void reset() override {
    convlog.events.push_back("reset");
    length_ = 0;
    used_ = 0;
    produced_ = 0;
  }

private:
  // Widened before multiplying, so that a large block times the ratio does not overflow 32 bits.
  int64_t available() const { return int64_t{length_} * convsettings.ratio - used_; }
  const unsigned char* input_ = nullptr;
  int32_t length_ = 0;
  int64_t used_ = 0;
  int64_t produced_ = 0;
};

} // namespace

const tstreamconversionclass tstretchclass{&createconversion<tstretch>};

std::string stretched(const std::string& input, int32_t ratio) {
  std::string out;
  for (char c : input) {
    out.append(static_cast<size_t>(ratio), c);
  }
  return out;
}

void treaderarchive::SetUp() {
  convlog = {};
  convsettings = {};
}

void treaderarchive::makearchive(std::string bytes) {
  // The old archive holds a raw pointer to the old stream, so it goes first.
  archive.reset();
  stream = std::make_unique<tcountingstream>(std::move(bytes));
  archive = std::make_unique<ttablearchive>();
  archive->stream = stream.get();
  archive->lock->sync = std::make_unique<tcountingsync>(locks);
}

tdbentry& treaderarchive::add(const std::u16string& name, int32_t offset, int32_t size,
                              int32_t storedsize, tconversion conversion) {
  tdbentry& entry = archive->add(name);
  entry.offset = offset;
  entry.size = size;
  entry.storedsize = storedsize;
  entry.conversion = conversion;
  return entry;
}

std::unique_ptr<tdiraccessfilebase> treaderarchive::openone(const std::string& stored, int32_t size,
                                                            tconversion conversion,
                                                            int32_t accessmode) {
  // The bytes in front make the entry start at offset 100; those behind make a read past its end
  // return wrong data instead of meeting the end of the stream.
  makearchive(testbytes(100, 9) + stored + testbytes(100, 10));
  add(u"/f", 100, size, static_cast<int32_t>(stored.size()), conversion);
  archive->accessmode = accessmode;
  return archive->openfile(u"/f");
}

tarchivefile& asarchivefile(tdiraccessfilebase& file) {
  // The cast to a reference throws std::bad_cast when the file is of another type.
  return dynamic_cast<tarchivefile&>(file);
}

tstreamedread& streamed(tdiraccessfilebase& file) {
  return dynamic_cast<tstreamedread&>(*asarchivefile(file).conversion());
}

treadresult readall(tstream& file, int32_t block) {
  treadresult result;
  std::string buffer(static_cast<size_t>(block), '\0');
  int32_t got;
  do {
    got = file.Read(buffer.data(), block);
    // The closing 0 is recorded too: 5 bytes read in blocks of 4 give 4, 1, 0 when each read fills
    // what it can.
    result.counts.push_back(got);
    result.data.append(buffer.data(), static_cast<size_t>(got));
  } while (got > 0);
  return result;
}

std::string readsome(tstream& file, int32_t count) {
  std::string buffer(static_cast<size_t>(count), '\0');
  buffer.resize(static_cast<size_t>(file.Read(buffer.data(), count)));
  return buffer;
}
