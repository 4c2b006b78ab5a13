// The entry reader behind both faces: one entry's data, read by its plan. Stored data are read
// straight from the archive stream (or copied inside the system); converted data run through a
// fresh converter, driven by a pump (pump.h), in one of two modes: whole-file mode, chosen only
// when asked for and the entry is at most 100 MiB, and streamed mode, which the extractors always
// get. A streamed entry read from its start in reads of one size is served by the read-ahead
// (readahead.h).
//
// copyto departs from the plain read loop for stored data: the bytes go from the archive file to
// the output file inside the system, never through this process. pckextract -quiet on the
// incompressible corpus of bench/ at scale 0.1 (51 MiB stored) runs 2.8 M instructions instead of
// 10.1 M (callgrind); its wall time on this busy machine did not tell the two apart.
//
// Where a read ends: a converter that stops early ends the read with the bytes produced so far,
// and never are bytes handed out that were not produced. Damaged data raise "data error", and
// that request's output does not count; a stored entry cut short by the end of the archive reads
// short, while a converted one raises, for its converter cannot be fed what the table promises.
// Nothing is rolled back: the read position stays where the last whole read left it, and the
// file can still be destroyed.
#include "reading/entryreader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "platform/exceptions.h"

namespace pckx {

namespace {

// Largest read that discard makes at once.
constexpr size_t discardstep = 4096;

int32_t clampto32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Damaged data raise with the converter's own message.
int32_t madeordamaged(const tpumped& got, tconverterpump& pump) {
  if (got.state == tpumped::damaged) {
    throw tpckerror(terrorkind::damaged, pump.converter().detail());
  }
  return got.count;
}

} // namespace

tentryreadcore::tentryreadcore(const tentrysource& source, int32_t entrysize,
                               tconversion conversion, treadingplan plan)
    : source_(source), entrysize_(entrysize), plan_(plan) {
  if (plan.kind == treadingplan::none) {
    throw tpckerror(terrorkind::unsupported, "unsupported");
  }
  if (plan.kind == treadingplan::stored) {
    return;
  }
  std::unique_ptr<tstreamconversion> converter = conversion->create();
  converter->quiet = true;
  tconverterpump pump(std::move(converter), source_);
  started_ = pump.start();
  if (plan.kind == treadingplan::whole) {
    converted_ = std::make_unique<twholeread>(std::move(pump), entrysize_);
  } else {
    converted_ = std::make_unique<tstreamedread>(std::move(pump), conversion, entrysize_,
                                                 started_ ? plan.readahead : 0);
  }
}

// What a read of asked bytes gets before the entry's end.
int32_t tentryreadcore::readable(int32_t asked) const {
  return clampto32(std::min<int64_t>(asked, int64_t{entrysize_} - readpos_));
}

int32_t tentryreadcore::readblock(void* buffer, int32_t asked) {
  const int32_t count = readable(asked);
  if (count <= 0) {
    return 0;
  }
  int32_t got = converted_ ? converted_->read(readpos_, buffer, asked, count)
                           : source_.readat(readpos_, buffer, count);
  readpos_ += got;
  return got;
}

bool tentryreadcore::lendblock(int32_t asked, tlentbytes& lent) {
  const int32_t count = readable(asked);
  if (!converted_ || count <= 0 || !converted_->lend(readpos_, asked, count, lent)) {
    return false;
  }
  readpos_ += count;
  return true;
}

int64_t tentryreadcore::copyat(int64_t position, toutputfile& out, int64_t count) {
  count = std::min(count, int64_t{entrysize_} - position);
  if (converted_ || position < 0 || count <= 0) {
    return 0;
  }
  return source_.copyto(position, out, count);
}

int32_t tentryreadcore::seekto(int32_t offset, uint16_t origin) {
  int64_t position = readpos_;
  switch (origin) {
  case seekfrombeginning:
    position = offset;
    break;
  case seekfromcurrent:
    position += offset;
    break;
  case seekfromend:
    position = int64_t{entrysize_} + offset;
    break;
  default:
    break;
  }
  // No upper bound beyond what the position can hold: reads past the end return 0.
  readpos_ = static_cast<int32_t>(std::clamp<int64_t>(position, 0, INT32_MAX));
  return readpos_;
}

void tentryreadcore::offer(std::unique_ptr<treadahead> run) {
  if (converted_) {
    converted_->offer(std::move(run));
  }
}

namespace {

// Reads of the face: steps of at most most bytes until count bytes are done or a step comes
// short, the archive's own read failures raised as tpckerror. step(done, asked) makes one step
// and gives its count.
template <class F> size_t readsteps(size_t count, size_t most, F step) {
  size_t total = 0;
  try {
    while (total < count) {
      auto asked = static_cast<int32_t>(std::min(count - total, most));
      int32_t got = step(total, asked);
      total += static_cast<size_t>(std::max(got, 0));
      if (got < asked) {
        break;
      }
    }
  } catch (const EInOutError& error) {
    throw tpckerror(terrorkind::io, error.reason());
  }
  return total;
}

} // namespace

size_t tentryreadcore::read(void* buffer, size_t count) {
  auto* out = static_cast<char*>(buffer);
  return readsteps(count, INT32_MAX,
                   [&](size_t done, int32_t asked) { return readblock(out + done, asked); });
}

int64_t tentryreadcore::seek(int64_t position) {
  position = std::clamp<int64_t>(position, 0, std::max(entrysize_, 0));
  return seekto(static_cast<int32_t>(position), seekfrombeginning);
}

bool tentryreadcore::lend(size_t count, tlent& lent) {
  tlentbytes bytes;
  try {
    if (count > INT32_MAX || !lendblock(static_cast<int32_t>(count), bytes)) {
      return false;
    }
  } catch (const EInOutError& error) {
    throw tpckerror(terrorkind::io, error.reason());
  }
  lent.data = bytes.data;
  lent.count = static_cast<size_t>(bytes.count);
  lent.hold = std::move(bytes.hold);
  return true;
}

// Each step is a read of the asked size, let pass where a run of read-ahead got past its bytes,
// and else made into a scratch area, so that the counts and errors are the reads' own.
size_t tentryreadcore::discard(size_t count) {
  return readsteps(count, discardstep, [&](size_t, int32_t asked) {
    const int32_t passing = readable(asked);
    if (converted_ && passing > 0 && converted_->pass(readpos_, asked, passing)) {
      readpos_ += passing;
      return passing;
    }
    std::array<unsigned char, discardstep> scratch;
    return readblock(scratch.data(), asked);
  });
}

int64_t tentryreadcore::copyto(toutputfile& out, int64_t count) {
  try {
    int64_t copied = copyat(readpos_, out, count);
    readpos_ = static_cast<int32_t>(std::min<int64_t>(readpos_ + copied, INT32_MAX));
    return copied;
  } catch (const EInOutError& error) {
    throw tpckerror(terrorkind::io, error.reason());
  }
}

twholeread::twholeread(tconverterpump pump, int32_t entrysize)
    : tconvertedread(std::move(pump)), whole_(std::make_unique_for_overwrite<unsigned char[]>(
                                           static_cast<size_t>(std::max(entrysize, 0)))),
      entrysize_(entrysize) {}

// Converts as far as the read needs, each block of input to its end, then copies out.
int32_t twholeread::read(int32_t readpos, void* buffer, int32_t, int32_t count) {
  const int64_t end = int64_t{readpos} + count;
  bool stuck = false;
  while (outputpos_ < end && !stuck) {
    pump_.fetch();
    tpumped got;
    do {
      got = pump_.produce(whole_.get() + outputpos_, entrysize_ - outputpos_);
      outputpos_ += madeordamaged(got, pump_);
    } while (got.state != tpumped::stuck && pump_.hasinput() && outputpos_ < entrysize_);
    stuck = got.state == tpumped::stuck;
    if (pump_.inputused()) {
      break;
    }
  }
  auto ready = static_cast<int32_t>(std::clamp<int64_t>(outputpos_ - readpos, 0, count));
  if (ready > 0) {
    std::memcpy(buffer, whole_.get() + readpos, static_cast<size_t>(ready));
  }
  return ready;
}

tstreamedread::tstreamedread(tconverterpump pump, tconversion conversion, int32_t entrysize,
                             int32_t readaheadsize)
    : tconvertedread(std::move(pump)), conversion_(conversion), entrysize_(entrysize),
      readaheadsize_(readaheadsize) {}

void tstreamedread::stopreadahead() {
  ahead_.reset();
  offered_.reset();
  readaheadsize_ = 0;
}

// The run offered for the entry when it can serve these reads, or else one of the file's own, of
// the kind that the first read asks for.
std::unique_ptr<treadahead> tstreamedread::startrun(int32_t asked, trunkind kind) {
  std::unique_ptr<treadahead> offered = std::move(offered_);
  if (offered && offered->adopt(pump_.source(), asked)) {
    return offered;
  }
  return treadahead::start(conversion_, pump_.source(), entrysize_, asked, kind);
}

// The run of read-ahead for a read at readpos, if any. A run starts only while the file's own
// converter is at the start, so that the file's own steps can take over at any read; one that
// cannot start ends the read-ahead.
treadahead* tstreamedread::run(int32_t readpos, int32_t asked, trunkind kind) {
  if (readaheadsize_ > 0 && !ahead_ && readpos == 0 && outputpos_ == 0) {
    ahead_ = startrun(asked, kind);
    if (!ahead_) {
      stopreadahead();
    }
  }
  return ahead_.get();
}

bool tstreamedread::lend(int32_t readpos, int32_t asked, int32_t count, tlentbytes& lent) {
  treadahead* ahead = run(readpos, asked, trunkind::keeping);
  return ahead && ahead->lend(readpos, asked, count, lent);
}

bool tstreamedread::pass(int32_t readpos, int32_t asked, int32_t count) {
  treadahead* ahead = run(readpos, asked, trunkind::checking);
  return ahead && ahead->pass(readpos, asked, count);
}

int32_t tstreamedread::read(int32_t readpos, void* buffer, int32_t asked, int32_t count) {
  if (readaheadsize_ > 0) {
    treadahead* ahead = run(readpos, asked, trunkind::keeping);
    if (ahead && ahead->serve(readpos, buffer, asked, count)) {
      return count;
    }
    stopreadahead();
  }
  return convert(readpos, buffer, count);
}

int32_t tstreamedread::convert(int32_t readpos, void* buffer, int32_t count) {
  if (readpos < outputpos_) {
    outputpos_ = 0;
    pump_.restart();
  }
  if (!skipto(readpos)) {
    return 0;
  }
  const int64_t end = int64_t{readpos} + count;
  auto* out = static_cast<unsigned char*>(buffer);
  while (outputpos_ < end) {
    tpumped got = pump_.next(out + (outputpos_ - readpos), clampto32(end - outputpos_));
    outputpos_ += madeordamaged(got, pump_);
    if (got.state == tpumped::stuck) {
      break;
    }
  }
  return outputpos_ - readpos;
}

// Converts and discards the bytes up to readpos, through a scratch area that lives only during
// the read; false when the converter stopped before reaching it.
bool tstreamedread::skipto(int32_t readpos) {
  std::unique_ptr<unsigned char[]> scratch;
  while (outputpos_ < readpos) {
    if (!scratch) {
      scratch = std::make_unique_for_overwrite<unsigned char[]>(skipblocksize);
    }
    tpumped got = pump_.next(scratch.get(), std::min(readpos - outputpos_, skipblocksize));
    outputpos_ += madeordamaged(got, pump_);
    if (got.state == tpumped::stuck) {
      return false;
    }
  }
  return true;
}

} // namespace pckx
