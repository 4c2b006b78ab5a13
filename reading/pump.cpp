// The converter pump: feeds a converter with an entry's stored bytes, a block of at most 16384
// bytes at a time into the one input buffer, and tells each request's outcome.
//
// The converter keeps reading from the block it holds until it reports (hasinput false) that it
// needs the next one; only then is the buffer refilled, so one buffer serves every block. After
// the block that brings the handed-over total to the stored size, the converter is told that the
// input has ended.
//
// A converter may stop producing before the entry's size is reached: the data decode to fewer
// bytes, the entry has no stored bytes, or the converter's init failed. A reader that simply asked
// again would then loop for ever, so the pump reports the request stuck instead: a request that
// made nothing while the converter needs input and none is left to hand over, or two such
// requests in a row with no input handed over between them while the converter still claims it
// can go on (inflate turns hasinput false on the second at the latest). The count of idle
// requests starts again whenever input is handed over, bytes are made or stuck is reported.
#include "reading/pump.h"

#include <string>

#include "platform/exceptions.h"
#include "reading/methods.h"

namespace pckx {

tconverterpump::tconverterpump(std::unique_ptr<tstreamconversion> converter,
                               const tentrysource& source, int32_t inputsize)
    : inbuf_(std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(inputsize))),
      converter_(std::move(converter)), source_(&source), inputsize_(inputsize) {}

bool tconverterpump::start() {
  return converter_->init();
}

void tconverterpump::fetch() {
  int64_t left = int64_t{source_->storedsize()} - inputpos_;
  auto wanted = static_cast<int32_t>(std::clamp<int64_t>(left, 0, inputsize_));
  int32_t got = source_->readat(inputpos_, inbuf_.get(), wanted);
  if (got != wanted) {
    throw tpckerror(terrorkind::truncated,
                    "the archive ends inside the entry's stored data (read " + std::to_string(got) +
                        " of " + std::to_string(wanted) + " bytes)",
                    got, wanted);
  }
  if (wanted > 0) {
    converter_->setinput(inbuf_.get(), wanted);
    inputpos_ += wanted;
    idle_ = 0;
    if (inputpos_ == source_->storedsize()) {
      converter_->endofinput();
    }
  }
}

tpumped tconverterpump::produce(void* buffer, int32_t room) {
  int32_t made = converter_->getoutput(buffer, room);
  if (converter_->errortype == conversiondataerror) {
    return {tpumped::damaged, 0};
  }
  if (made > 0) {
    idle_ = 0;
    return {tpumped::made, std::min(made, room)};
  }
  ++idle_;
  bool stuck = converter_->hasinput() ? idle_ >= 2 : inputused();
  if (!stuck) {
    return {tpumped::made, 0};
  }
  idle_ = 0;
  return {tpumped::stuck, 0};
}

tpumped tconverterpump::next(void* buffer, int32_t room) {
  if (!converter_->hasinput()) {
    fetch();
  }
  return produce(buffer, room);
}

void tconverterpump::restart() {
  inputpos_ = 0;
  idle_ = 0;
  converter_->reset();
}

} // namespace pckx
