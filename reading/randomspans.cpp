#include "reading/randomspans.h"

#include <algorithm>

#include "inflate/rawinflate.h"
#include "reading/errors.h"

namespace pckx {

namespace {

// One span's raw inflate, stopping at every block boundary.
class tdecoder : public trawinflate {
public:
  tdecoder() : trawinflate(true) {
    if (!ready()) {
      throw std::bad_alloc();
    }
  }
};

// Points the decoder at checkpoint from: the unread bits of the byte before it and its window.
void resume(const tpckarchive::tstate& state, const tentry& entry, const tcheckpoint& from,
            tdecoder& decoder) {
  if (from.bits > 0) {
    unsigned char byte = 0;
    if (readstored(state, entry, from.in - 1, &byte, 1) != 1) {
      throw tpckerror(terrorkind::truncated, "the archive ends inside the entry's data");
    }
    decoder.prime(from.bits, byte >> (8 - from.bits));
  }
  if (!from.window.empty()) {
    decoder.setdictionary(from.window.data(), static_cast<uint32_t>(from.window.size()));
  }
}

// Once the decoder has used all its input, gives it the entry's next stored bytes from inpos (up
// to size of them, through buffer); false where there are none: the stored data or the archive
// end.
bool feed(const tpckarchive::tstate& state, const tentry& entry, unsigned char* buffer, size_t size,
          int64_t& inpos, tdecoder& decoder) {
  if (decoder.inputleft() > 0) {
    return true;
  }
  auto count =
      static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(size), entry.storedsize - inpos));
  int32_t got = count > 0 ? readstored(state, entry, inpos, buffer, count) : 0;
  if (got <= 0) {
    return false;
  }
  inpos += got;
  decoder.input(buffer, static_cast<uint32_t>(got));
  return true;
}

} // namespace

int32_t readstored(const tpckarchive::tstate& state, const tentry& entry, int64_t offset,
                   void* buffer, int32_t count) {
  return facecall([&] {
    tlockguard guard(&state.lock);
    return state.stream->readat(int64_t{entry.offset} + offset, buffer, count);
  });
}

tspan inflatespan(const tpckarchive::tstate& state, const tentry& entry, const tcheckpoint& from,
                  int64_t span) {
  tspan result;
  tdecoder decoder;
  resume(state, entry, from, decoder);
  // Small entries are common: buffers no larger than the entry needs, as zeroing them costs.
  tbytes input(static_cast<size_t>(std::clamp<int64_t>(entry.storedsize - from.in, 1, inputbytes)));
  int64_t inpos = from.in, wanted = int64_t{entry.size} - from.out, produced = 0;
  tbytes& data = result.data;
  // Room for a whole span and most blocks that end one, so that the data are seldom moved.
  data.reserve(static_cast<size_t>(std::clamp<int64_t>(wanted, 0, span + 131072)));
  for (;;) {
    if (!feed(state, entry, input.data(), input.size(), inpos, decoder)) {
      result.errorkind = terrorkind::truncated;
      result.error = inpos < entry.storedsize ? "the archive ends inside the entry's data"
                                              : "the deflated data end before the entry's size";
      break;
    }
    int64_t room = static_cast<int64_t>(data.size()) - produced;
    int64_t needed = std::clamp<int64_t>(wanted - produced, 1, 65536);
    if (room < needed) {
      auto capacity = static_cast<int64_t>(data.capacity());
      data.resize(static_cast<size_t>(
          capacity >= produced + needed
              ? capacity
              : produced + std::clamp<int64_t>(wanted - produced, 4096, 262144)));
    }
    uint32_t made = 0;
    int code =
        decoder.inflate(data.data() + produced,
                        static_cast<uint32_t>(data.size() - static_cast<size_t>(produced)), made);
    produced += made;
    if (code == inflatestreamend || produced >= wanted) {
      result.ended = true;
      if (produced < wanted) {
        result.errorkind = terrorkind::truncated;
        result.error = "the deflated data end before the entry's size";
      }
      break;
    }
    if (code != inflateok && code != inflatebuffererror) {
      result.error = decoder.message() ? decoder.message() : "inflate failed";
      break;
    }
    if (decoder.atblockstart() && produced >= span && produced >= int64_t{windowbytes}) {
      auto next = std::make_shared<tcheckpoint>();
      unsigned held = decoder.heldbits();
      next->out = from.out + produced;
      next->in = inpos - decoder.inputleft() - held / 8;
      next->bits = static_cast<int>(held % 8);
      next->window.assign(data.begin() + (produced - int64_t{windowbytes}),
                          data.begin() + produced);
      result.next = std::move(next);
      break;
    }
  }
  data.resize(static_cast<size_t>(std::clamp<int64_t>(produced, 0, std::max<int64_t>(wanted, 0))));
  if (data.capacity() - data.size() > 65536) {
    data.shrink_to_fit(); // a short entry's span, or one that damage cut short
  }
  return result;
}

bool inflatewhole(const tpckarchive::tstate& state, const tentry& entry, unsigned char* out) {
  thread_local std::unique_ptr<unsigned char[]> input =
      std::make_unique_for_overwrite<unsigned char[]>(inputbytes);
  tdecoder decoder;
  int64_t inpos = 0, produced = 0;
  while (produced < entry.size) {
    if (!feed(state, entry, input.get(), inputbytes, inpos, decoder)) {
      return false;
    }
    uint32_t made = 0;
    int code = decoder.inflate(out + produced, static_cast<uint32_t>(entry.size - produced), made);
    produced += made;
    if (produced < entry.size && code != inflateok && code != inflatebuffererror) {
      return false;
    }
  }
  return true;
}

} // namespace pckx
