/*
 * Computes digests through libgcrypt. One table ties each name to its kind and to the library's
 * algorithm number, and the lookups by name or kind walk it, so a new digest needs a row there as
 * well as a kind. A digest object opens a libgcrypt context when built, takes its bytes in any
 * number of pieces, and gives the hex text at the end.
 */
#include "compare/digest.h"

#include <gcrypt.h>
#include <stdexcept>

namespace {

struct tknown {
  const char* name;
  tdigestkind kind;
  int algorithm;
};

// BLAKE2b as b2sum prints it: the 512-bit digest. libgcrypt's CRC32 is the zlib (ISO-HDLC) CRC,
// its 4 bytes most significant first.
constexpr tknown known[] = {
    {"sha256", tdigestkind::sha256, GCRY_MD_SHA256},
    {"sha1", tdigestkind::sha1, GCRY_MD_SHA1},
    {"md5", tdigestkind::md5, GCRY_MD_MD5},
    {"sha512", tdigestkind::sha512, GCRY_MD_SHA512},
    {"blake2b", tdigestkind::blake2b, GCRY_MD_BLAKE2B_512},
    {"crc32", tdigestkind::crc32, GCRY_MD_CRC32},
};

int algorithmof(tdigestkind kind) {
  for (const tknown& entry : known) {
    if (entry.kind == kind) {
      return entry.algorithm;
    }
  }
  return GCRY_MD_NONE;
}

// libgcrypt wants its version checked once before first use.
void startgcrypt() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait until it is done.
  static const bool started = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)started;
}

} // namespace

std::optional<tdigestkind> digestkind(const std::string& name) {
  for (const tknown& entry : known) {
    if (name == entry.name) {
      return entry.kind;
    }
  }
  return std::nullopt;
}

std::vector<std::string> digestnames() {
  std::vector<std::string> names;
  for (const tknown& entry : known) {
    names.emplace_back(entry.name);
  }
  return names;
}

size_t digesthexlength(tdigestkind kind) {
  return 2 * gcry_md_get_algo_dlen(algorithmof(kind));
}

struct tdigest::tstate {
  gcry_md_hd_t handle = nullptr;
  int algorithm = GCRY_MD_NONE;
  // Runs also when the constructor of tdigest throws after state_ is made; libgcrypt ignores a
  // null handle here.
  ~tstate() { gcry_md_close(handle); }
};

tdigest::tdigest(tdigestkind kind) : state_(std::make_unique<tstate>()) {
  startgcrypt();
  state_->algorithm = algorithmof(kind);
  if (gcry_md_open(&state_->handle, state_->algorithm, 0) != 0) {
    throw std::runtime_error("libgcrypt has no such digest");
  }
}

// Defined here, where tstate is complete, as unique_ptr needs that to delete it.
tdigest::~tdigest() = default;

void tdigest::add(const void* data, size_t count) {
  gcry_md_write(state_->handle, data, count);
}

std::string tdigest::hex() {
  static constexpr char digits[] = "0123456789abcdef";
  // Reading finalizes the digest, so no data may be added afterwards. The bytes belong to the
  // context and go with it.
  const unsigned char* bytes = gcry_md_read(state_->handle, state_->algorithm);
  size_t length = gcry_md_get_algo_dlen(state_->algorithm);
  std::string text;
  text.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    // High half first: the byte 0xaf gives digits[10] and digits[15], "af".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}
