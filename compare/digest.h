// Digests of file contents as the checksum tools print them, computed by libgcrypt.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class tdigestkind { sha256, sha1, md5, sha512, blake2b, crc32 };

// The kind that a name ("sha256", "sha1", "md5", "sha512", "blake2b", "crc32") names.
std::optional<tdigestkind> digestkind(const std::string& name);
// The names, in the order of --help.
std::vector<std::string> digestnames();
// Hex digits a digest of kind prints as.
size_t digesthexlength(tdigestkind kind);

// One digest being computed; fed in pieces, read once.
class tdigest {
public:
  explicit tdigest(tdigestkind kind);
  ~tdigest();
  tdigest(const tdigest&) = delete;
  tdigest& operator=(const tdigest&) = delete;

  void add(const void* data, size_t count);
  // The digest in lower-case hex; the CRC-32 as its 32-bit value (8 digits, most significant
  // first), as CRC tools print it.
  std::string hex();

private:
  struct tstate;
  std::unique_ptr<tstate> state_;
};
