// The host's file tree as an archive maker reads it: what a path is, its size and identity,
// the names in a directory, canonical paths, and the system's texts for its error numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pckx {

enum class tfilekind : uint8_t { regular, directory, symlink, fifo, device, socket };

// The kind of a file whose st_mode is mode.
tfilekind kindofmode(uint32_t mode);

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

// A failed system call on a path: the path and the system's error number.
class esystemerror : public std::runtime_error {
public:
  esystemerror(const std::string& path, int error);
  const std::string& path() const { return path_; }
  int error() const { return error_; }

private:
  std::string path_;
  int error_;
};

// The system's text for an error number ("No such file or directory").
std::string systemerrortext(int error);

// The status of path, of a final symbolic link itself unless follow; 0 on success, else the
// error number.
int filestatus(const std::string& path, bool follow, tfilestatus& status);

// Whether this process may read the file at path (its links followed); 0, else the errno.
int readable(const std::string& path);

// The names in the directory at path, without "." and "..", in the order the system gives
// them; 0 on success, else the error number.
int listdirectory(const std::string& path, std::vector<std::string>& names);

// The absolute path of path without symbolic links, "." or ".." components; 0 on success,
// else the error number.
int canonicalpath(const std::string& path, std::string& canonical);

} // namespace pckx
