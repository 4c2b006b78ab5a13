// The FUSE high-level interface (version 3.1 of its API) over a tfusetree: attributes, listings,
// opening and reading; the multithreaded loop of fuse_main; unmounting through fusermount3.
#define FUSE_USE_VERSION 31
#include "platform/fusemount.h"

#include <fuse.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

extern char** environ;

namespace pckx {

namespace {

std::atomic<bool> inforeground{true};
time_t mounted = 0;
// The kernel opens files without asking us: no OPEN and RELEASE round trips per file, and the
// file's pages are kept as with keep_cache. Reads then find the file by its path.
std::atomic<bool> openinkernel{false};

const tfusetree& treeof() {
  return *static_cast<const tfusetree*>(fuse_get_context()->private_data);
}

void* start(fuse_conn_info* connection, fuse_config* config) {
  openinkernel = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  // The archive does not change under the mount: the kernel may keep what it read and the names
  // it looked up.
  config->kernel_cache = 1;
  config->entry_timeout = 3600;
  config->attr_timeout = 3600;
  config->negative_timeout = 3600;
  return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* out, fuse_file_info*) {
  bool isdir = false;
  int64_t size = 0;
  if (!treeof().stat(path, isdir, size)) {
    return -ENOENT;
  }
  std::memset(out, 0, sizeof *out);
  out->st_mode = isdir ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  out->st_nlink = isdir ? 2 : 1;
  out->st_size = isdir ? 0 : size;
  out->st_blocks = (out->st_size + 511) / 512;
  out->st_uid = getuid();
  out->st_gid = getgid();
  out->st_mtime = out->st_atime = out->st_ctime = mounted;
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  bool found = treeof().list(path, [&](const std::string& name) {
    fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  });
  return found ? 0 : -ENOTDIR;
}

int open(const char* path, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    return -EROFS;
  }
  int64_t handle = treeof().open(path);
  if (handle < 0) {
    return -EISDIR;
  }
  if (openinkernel) {
    return -ENOSYS; // taken as success, and no later open is sent
  }
  info->fh = static_cast<uint64_t>(handle);
  info->keep_cache = 1;
  return 0;
}

int read(const char* path, char* buffer, size_t count, off_t offset, fuse_file_info* info) {
  int64_t handle = openinkernel ? treeof().open(path) : static_cast<int64_t>(info->fh);
  if (handle < 0) {
    return -EISDIR;
  }
  int64_t got = treeof().read(handle, buffer, count, offset);
  return got < 0 ? -EIO : static_cast<int>(got);
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = start;
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.read = read;
  return ops;
}

} // namespace

int servefuse(const tfusetree& tree, const std::string& dir, const tfuseoptions& options) {
  inforeground = options.foreground;
  mounted = time(nullptr);
  // Requests are served on as many threads as the machine has cores (at least two), so that a
  // read that inflates for long holds up neither a listing nor a reader of another file. libfuse's
  // default pool (up to ten threads, with more idle) read a tree of many small files in about
  // 1.2 times the time of one thread, because its hand-offs between threads cost more than the
  // requests; a pool of two, 1.05 times. -o max_threads=N (given later) changes it.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::string mountoptions = "ro,default_permissions,subtype=pck,fsname=" + options.fsname +
                             ",max_threads=" + std::to_string(threads);
  for (const std::string& option : options.options) {
    mountoptions += "," + option;
  }
  std::vector<std::string> args{"pck", dir, "-o", mountoptions};
  if (options.foreground) {
    args.push_back("-f");
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  if (!options.foreground) {
    openlog("pck", LOG_PID, LOG_USER);
  }
  fuse_operations ops = operations();
  return fuse_main(static_cast<int>(args.size()), argv.data(), &ops, const_cast<tfusetree*>(&tree));
}

int unmountfuse(const std::string& dir) {
  // A path that begins with '-' must not read as an option.
  std::string path = dir.empty() || dir[0] == '/' ? dir : "./" + dir;
  // Lazy (-z): the directory is detached at once, and the file system ends when the last file
  // open in it is closed, rather than the unmount failing while files are open.
  std::string program = "fusermount3", unmount = "-uz";
  char* argv[] = {program.data(), unmount.data(), path.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv, environ) != 0) {
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void fuselog(const std::string& line) {
  if (inforeground) {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else {
    syslog(LOG_ERR, "%s", line.c_str());
  }
}

} // namespace pckx
