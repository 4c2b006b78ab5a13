// The host's file tree as an archive maker reads it: what a path is, its size and identity,
// the names in a directory, canonical paths, and the failure of a call on a path.
#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/syserror.h"

namespace pckx {

enum class tfilekind : uint8_t { regular, directory, symlink, fifo, device, socket };

// What tells two paths to one file apart from paths to two files.
struct tfileidentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const tfileidentity&) const = default;
};

struct tfilestatus {
  tfilekind kind = tfilekind::regular;
  int64_t size = 0;
  tfileidentity identity;
  int64_t modified = 0; // seconds since the epoch
};

// A failed system call on a path: the path and the system's failure ("PATH: " and its text is
// what()).
class esystemerror : public std::runtime_error {
public:
  esystemerror(const std::string& path, const tsyserror& error);
  const std::string& path() const { return path_; }
  const tsyserror& error() const { return error_; }

private:
  std::string path_;
  tsyserror error_;
};

// The status of path, of a final symbolic link itself unless follow; the failure, or none.
tsyserror filestatus(const std::string& path, bool follow, tfilestatus& status);

// Whether this process may read the file at path (its links followed): the failure, or none.
tsyserror readable(const std::string& path);

// The names in the directory at path, without "." and "..", in the order the system gives
// them; the failure, or none.
tsyserror listdirectory(const std::string& path, std::vector<std::string>& names);

// The absolute path of path without symbolic links, "." or ".." components; the failure, or
// none.
tsyserror canonicalpath(const std::string& path, std::string& canonical);

} // namespace pckx
