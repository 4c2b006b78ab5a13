// A read-only file system served to the kernel through FUSE: the tree a program describes,
// mounted at a directory and served on several threads until it is unmounted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pckx {

struct tfuseattributes {
  bool isdir = false;
  int64_t size = 0; // a file's; 0 for a directory
};

// What the mount asks of the program; every call may come from several threads at once. Nodes
// are numbered, the root 0, and a number names the same node for as long as the mount lasts.
class tfusetree {
public:
  // The node called name in the directory node, or -1 when there is none.
  virtual int64_t lookup(uint64_t directory, std::string_view name) const = 0;
  // What node is; false when there is no such node.
  virtual bool stat(uint64_t node, tfuseattributes& out) const = 0;
  // Calls add with the name, number and attributes of each child of directory, in the same order
  // every time, starting with the child at position from, until add returns false; false when
  // directory is no directory.
  using tadd = std::function<bool(std::string_view, uint64_t, const tfuseattributes&)>;
  virtual bool list(uint64_t directory, uint64_t from, const tadd& add) const = 0;
  // Up to count bytes at offset of the file node; fewer only at its end; -1 for an input or
  // output error (the program logs why).
  virtual int64_t read(uint64_t node, char* buffer, size_t count, int64_t offset) const = 0;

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
