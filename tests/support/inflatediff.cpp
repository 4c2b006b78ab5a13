// Runs our inflater and zlib's inflate side by side. Each call hands both the same unused input
// and an output buffer of the same room (its start filled with a marker first, so that a match
// reaching into bytes written by an earlier call must come from the window) and compares what
// came back.
#include "tests/support/inflatediff.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "inflate/inflater.h"

namespace {

struct tzlibstream {
  z_stream stream{};
  bool ready = false;
  tzlibstream() { ready = inflateInit2(&stream, -15) == Z_OK; }
  ~tzlibstream() {
    if (ready) {
      inflateEnd(&stream);
    }
  }
  tzlibstream(const tzlibstream&) = delete;
  tzlibstream& operator=(const tzlibstream&) = delete;
};

std::string describe(size_t call, const std::string& what, long ours, long theirs) {
  return "call " + std::to_string(call) + ": " + what + " " + std::to_string(ours) + ", zlib " +
         std::to_string(theirs);
}

} // namespace

uint32_t inflatestepsize(uint8_t code) {
  if (code < 160) {
    return code;
  }
  if (code < 224) {
    return uint32_t{code - 159u} * 16;
  }
  return uint32_t{code - 223u} * 2048;
}

std::string inflatediff(const uint8_t* data, size_t size, const std::vector<tinflatestep>& steps) {
  tzlibstream zlib;
  if (!zlib.ready || steps.empty()) {
    return "no zlib state or no steps";
  }
  auto ours = std::make_unique<pckx::tinflater>();
  uint32_t largest = 1;
  for (const auto& step : steps) {
    largest = std::max(largest, step.room);
  }
  auto ourbuffer = std::make_unique_for_overwrite<uint8_t[]>(largest);
  auto theirbuffer = std::make_unique_for_overwrite<uint8_t[]>(largest);
  size_t given = 0; // input made available so far
  size_t used = 0;  // input both have consumed
  int idle = 0;
  const size_t limit = 64 * size + 4 * steps.size() + 4096;
  for (size_t call = 0; call < limit; ++call) {
    const tinflatestep& step = steps[call % steps.size()];
    if (used == given) {
      given = std::min(size, given + step.input);
    }
    uint32_t room = step.room;
    if (call % steps.size() == 0 && idle > 0) {
      room = std::max<uint32_t>(room, 1); // a schedule of only empty buffers would never end
    }
    auto available = static_cast<uint32_t>(given - used);
    std::memset(ourbuffer.get(), 0xa5, std::min<uint32_t>(room, 4096));
    ours->next_in = data + used;
    ours->avail_in = available;
    ours->next_out = ourbuffer.get();
    ours->avail_out = room;
    int ourresult = ours->inflate();
    zlib.stream.next_in = const_cast<Bytef*>(data + used);
    zlib.stream.avail_in = available;
    zlib.stream.next_out = theirbuffer.get();
    zlib.stream.avail_out = room;
    int theirresult = inflate(&zlib.stream, Z_NO_FLUSH);
    if (ourresult != theirresult) {
      return describe(call, "result", ourresult, theirresult);
    }
    if (ours->avail_in != zlib.stream.avail_in) {
      return describe(call, "input left", ours->avail_in, zlib.stream.avail_in);
    }
    if (ours->avail_out != zlib.stream.avail_out) {
      return describe(call, "room left", ours->avail_out, zlib.stream.avail_out);
    }
    uint32_t made = room - ours->avail_out;
    if (ours->next_out != ourbuffer.get() + made ||
        ours->next_in != data + used + (available - ours->avail_in)) {
      return describe(call, "pointers out of step with counts", 0, 0);
    }
    if (std::memcmp(ourbuffer.get(), theirbuffer.get(), made) != 0) {
      return describe(call, "output differs, bytes", made, made);
    }
    if (ourresult == Z_DATA_ERROR) {
      std::string ourmsg = ours->msg != nullptr ? ours->msg : "(none)";
      std::string theirmsg = zlib.stream.msg != nullptr ? zlib.stream.msg : "(none)";
      if (ourmsg != theirmsg) {
        return "call " + std::to_string(call) + ": message \"" + ourmsg + "\", zlib \"" + theirmsg +
               "\"";
      }
    }
    used += available - ours->avail_in;
    if (ourresult == Z_STREAM_END || ourresult == Z_DATA_ERROR) {
      // A further call answers the same and takes nothing.
      int ouragain = ours->inflate();
      int theiragain = inflate(&zlib.stream, Z_NO_FLUSH);
      if (ouragain != theiragain || ours->avail_in != zlib.stream.avail_in) {
        return describe(call, "after the end", ourresult, theirresult);
      }
      return {};
    }
    idle = ourresult == Z_BUF_ERROR ? idle + 1 : 0;
    if (idle > static_cast<int>(2 * steps.size()) + 2 && given == size) {
      return {};
    }
  }
  return {};
}
