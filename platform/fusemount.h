// A read-only file system served to the kernel through FUSE: the tree a program describes,
// mounted at a directory and served on several threads until it is unmounted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pckx {

// What the mount asks of the program; every call may come from several threads at once.
class tfusetree {
public:
  // What is at path ("/" the root, "/a/b" below it): false when nothing is.
  virtual bool stat(const std::string& path, bool& isdir, int64_t& size) const = 0;
  // Calls add with each name in the directory at path; false when path is no directory.
  virtual bool list(const std::string& path,
                    const std::function<void(const std::string&)>& add) const = 0;
  // The handle that reads the file at path, or -1 when it is no file.
  virtual int64_t open(const std::string& path) const = 0;
  // Up to count bytes at offset of the file opened as handle; fewer only at its end; -1 for an
  // input or output error (the program logs why).
  virtual int64_t read(int64_t handle, char* buffer, size_t count, int64_t offset) const = 0;

protected:
  ~tfusetree() = default;
};

struct tfuseoptions {
  bool foreground = false;          // stay attached to the terminal; the log is standard error
  std::vector<std::string> options; // further -o options, passed as given
  std::string fsname;               // the source shown by the mount table
};

// Mounts tree read-only at dir and serves it until it is unmounted; 0 after a clean unmount. The
// process turns into a daemon once mounted unless foreground.
int servefuse(const tfusetree& tree, const std::string& dir, const tfuseoptions& options);

// Unmounts the file system at dir (fusermount3 -u -z, run without a shell): detached at once,
// ended when its last open file closes; fusermount3's exit code, or -1 when it cannot be run.
int unmountfuse(const std::string& dir);

// One line in the mount's log: standard error in the foreground, the system log otherwise.
void fuselog(const std::string& line);

} // namespace pckx
