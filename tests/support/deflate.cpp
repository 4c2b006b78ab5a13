/*
 * Compresses a whole buffer with a single deflate call, into an output string sized beforehand so
 * that no loop is needed.
 */
#include "tests/support/deflate.h"

#include <memory>
#include <stdexcept>

std::string rawdeflate(const std::string& data, int level, int flush) {
  z_stream z{};
  // Negative window bits select raw deflate, here with a 32 KiB window.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Frees zlib's state on every way out, the throw below included.
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&z, flush);
  if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
    throw std::runtime_error("deflate");
  }
  out.resize(z.total_out);
  return out;
}
