// The FUSE low-level interface (version 3.12 of its API) over a tfusetree: requests name nodes by
// number, so no request builds or looks up a path; listings give each entry's attributes, so the
// kernel asks no lookup per name; files and directories open without a round trip where the
// kernel supports it. Served by libfuse's multithreaded loop; unmounted through fusermount3.
#define FUSE_USE_VERSION 312
#include "platform/fusemount.h"

#include <fuse_lowlevel.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace pckx {

namespace {

std::atomic<bool> inforeground{true};
time_t mounted = 0;
uid_t owner = 0;
gid_t group = 0;
// The archive does not change under the mount: the kernel may keep names, attributes and pages
// for as long as it likes.
constexpr double forever = 86400.0 * 365;
// Set once at the start of the session, before any request: whether the kernel can open files
// and directories without asking (then no OPEN/RELEASE or OPENDIR/RELEASEDIR round trip per
// file, and a file's pages are kept as with keep_cache).
std::atomic<bool> noopen{false}, noopendir{false};

const tfusetree& treeof(fuse_req_t request) {
  return *static_cast<const tfusetree*>(fuse_req_userdata(request));
}

// The kernel's numbers are ours moved up by one: it calls the root 1.
uint64_t nodeof(fuse_ino_t inode) {
  return inode - FUSE_ROOT_ID;
}

fuse_ino_t inodeof(uint64_t node) {
  return node + FUSE_ROOT_ID;
}

struct stat attributesof(uint64_t node, const tfuseattributes& attributes) {
  struct stat out {};
  out.st_ino = inodeof(node);
  out.st_mode = attributes.isdir ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  out.st_nlink = attributes.isdir ? 2 : 1;
  out.st_size = attributes.isdir ? 0 : attributes.size;
  out.st_blocks = (out.st_size + 511) / 512;
  out.st_uid = owner;
  out.st_gid = group;
  out.st_mtime = out.st_atime = out.st_ctime = mounted;
  return out;
}

fuse_entry_param entryof(uint64_t node, const tfuseattributes& attributes) {
  fuse_entry_param entry{};
  entry.ino = inodeof(node);
  entry.attr = attributesof(node, attributes);
  entry.attr_timeout = forever;
  entry.entry_timeout = forever;
  return entry;
}

void start(void*, fuse_conn_info* connection) {
  noopen = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  noopendir = (connection->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
  // Nothing changes under the mount: no check of the attributes on every read.
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_AUTO_INVAL_DATA);
  // Every listing with attributes: names then need no lookup of their own.
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  }
}

void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const tfusetree& tree = treeof(request);
  int64_t node = tree.lookup(nodeof(parent), name);
  tfuseattributes attributes;
  if (node >= 0 && tree.stat(static_cast<uint64_t>(node), attributes)) {
    fuse_entry_param entry = entryof(static_cast<uint64_t>(node), attributes);
    fuse_reply_entry(request, &entry);
    return;
  }
  // Number 0: nothing is there, and the kernel may remember that as long as a name.
  fuse_entry_param nothing{};
  nothing.entry_timeout = forever;
  fuse_reply_entry(request, &nothing);
}

// Nodes last as long as the mount: there is nothing to forget.
void forget(fuse_req_t request, fuse_ino_t, uint64_t) {
  fuse_reply_none(request);
}

void forgetmany(fuse_req_t request, size_t, fuse_forget_data*) {
  fuse_reply_none(request);
}

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  tfuseattributes attributes;
  if (!treeof(request).stat(nodeof(inode), attributes)) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  struct stat out = attributesof(nodeof(inode), attributes);
  fuse_reply_attr(request, &out, forever);
}

void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  tfuseattributes attributes;
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EROFS);
  } else if (!treeof(request).stat(nodeof(inode), attributes) || attributes.isdir) {
    fuse_reply_err(request, EISDIR);
  } else if (noopen) {
    fuse_reply_err(request, ENOSYS); // taken as success, and no later open is sent
  } else {
    info->keep_cache = 1;
    fuse_reply_open(request, info);
  }
}

void opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  tfuseattributes attributes;
  if (!treeof(request).stat(nodeof(inode), attributes) || !attributes.isdir) {
    fuse_reply_err(request, ENOTDIR);
  } else if (noopendir) {
    fuse_reply_err(request, ENOSYS); // as for files
  } else {
    fuse_reply_open(request, info);
  }
}

// A buffer for the replies of one thread: requests on a thread are served one at a time.
char* replybuffer(size_t size) {
  thread_local std::vector<char> buffer;
  if (buffer.size() < size) {
    buffer.resize(size);
  }
  return buffer.data();
}

// Fills up to size bytes of listing from position offset on: "." and ".." first, then the
// directory's children, each entry giving the position of the one after it.
void list(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, bool plus) {
  char* buffer = replybuffer(size);
  size_t used = 0;
  std::string name; // fuse_add_direntry wants it ended by a NUL
  auto add = [&](std::string_view got, const fuse_entry_param& entry, off_t next) {
    name.assign(got);
    size_t room = size - used, need = 0;
    if (plus) {
      need = fuse_add_direntry_plus(request, buffer + used, room, name.c_str(), &entry, next);
    } else {
      need = fuse_add_direntry(request, buffer + used, room, name.c_str(), &entry.attr, next);
    }
    if (need > room) {
      return false;
    }
    used += need;
    return true;
  };
  const tfusetree& tree = treeof(request);
  uint64_t directory = nodeof(inode);
  tfuseattributes attributes;
  if (!tree.stat(directory, attributes) || !attributes.isdir) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  // "." and ".." are no new names: the kernel links neither. A node does not know its parent, so
  // ".." is listed with no number of its own.
  bool full = false;
  for (off_t at = offset; at < 2 && !full; ++at) {
    fuse_entry_param self = entryof(directory, attributes);
    self.ino = 0;
    if (at == 1) {
      self.attr.st_ino = 0xffffffff; // the number FUSE file systems show when they keep none
    }
    full = !add(at == 0 ? "." : "..", self, at + 1);
  }
  if (!full) {
    uint64_t from = static_cast<uint64_t>(std::max<off_t>(offset, 2) - 2);
    off_t next = static_cast<off_t>(from) + 2;
    tree.list(directory, from, [&](std::string_view got, uint64_t node, const tfuseattributes& a) {
      return add(got, entryof(node, a), ++next);
    });
  }
  fuse_reply_buf(request, buffer, used);
}

void readdir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  list(request, inode, size, offset, false);
}

void readdirplus(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  list(request, inode, size, offset, true);
}

void read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  char* buffer = replybuffer(size);
  int64_t got = treeof(request).read(nodeof(inode), buffer, size, offset);
  if (got < 0) {
    fuse_reply_err(request, EIO);
  } else {
    fuse_reply_buf(request, buffer, static_cast<size_t>(got));
  }
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops{};
  ops.init = start;
  ops.lookup = lookup;
  ops.forget = forget;
  ops.forget_multi = forgetmany;
  ops.getattr = getattr;
  ops.open = open;
  ops.read = read;
  ops.opendir = opendir;
  ops.readdir = readdir;
  ops.readdirplus = readdirplus;
  return ops;
}

struct tfreeargs {
  void operator()(fuse_args* args) const { fuse_opt_free_args(args); }
};
struct tfreesession {
  void operator()(fuse_session* session) const { fuse_session_destroy(session); }
};
struct tfreeconfig {
  void operator()(fuse_loop_config* config) const { fuse_loop_cfg_destroy(config); }
};

// The mount, the signal handlers that end the loop, and the loop: each undone in turn.
int serve(fuse_session* session, const fuse_cmdline_opts& parsed) {
  if (fuse_set_signal_handlers(session) != 0) {
    return 1;
  }
  int result = 1;
  if (fuse_session_mount(session, parsed.mountpoint) == 0) {
    fuse_daemonize(parsed.foreground);
    if (parsed.singlethread) {
      result = fuse_session_loop(session);
    } else {
      std::unique_ptr<fuse_loop_config, tfreeconfig> config(fuse_loop_cfg_create());
      fuse_loop_cfg_set_clone_fd(config.get(), static_cast<unsigned>(parsed.clone_fd));
      if (parsed.max_idle_threads != UINT_MAX) { // UINT_MAX: not given
        fuse_loop_cfg_set_idle_threads(config.get(), parsed.max_idle_threads);
      }
      fuse_loop_cfg_set_max_threads(config.get(), parsed.max_threads);
      result = fuse_session_loop_mt(session, config.get());
    }
    // A loop that the handlers above ended returns the signal's number (SIGINT, SIGTERM or
    // SIGHUP), and one that an unmount ended returns 0: both are the end the mount is made for.
    // Only a negative errno tells of a failure.
    if (result > 0) {
      result = 0;
    }
    fuse_session_unmount(session);
  }
  fuse_remove_signal_handlers(session);
  return result;
}

} // namespace

int servefuse(const tfusetree& tree, const std::string& dir, const tfuseoptions& options) {
  // One allocator arena for all threads: what the program keeps for later reads is made on one
  // thread and freed on another, and with an arena per thread the memory freed in one was not
  // reused by the others. Reading all of a 1 GiB archive and then 4,000 random reads peaked at
  // 330 MiB that way, and at 160 MiB with one arena, at the same speed.
  mallopt(M_ARENA_MAX, 1);
  inforeground = options.foreground;
  mounted = time(nullptr);
  owner = getuid();
  group = getgid();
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
  fuse_args parsing = FUSE_ARGS_INIT(static_cast<int>(args.size()), argv.data());
  std::unique_ptr<fuse_args, tfreeargs> freed(&parsing);
  fuse_cmdline_opts parsed{};
  if (fuse_parse_cmdline(&parsing, &parsed) != 0) {
    return 1;
  }
  std::unique_ptr<char, decltype(&std::free)> mountpoint(parsed.mountpoint, &std::free);
  if (!options.foreground) {
    openlog("pck", LOG_PID, LOG_USER);
  }
  fuse_lowlevel_ops ops = operations();
  std::unique_ptr<fuse_session, tfreesession> session(
      fuse_session_new(&parsing, &ops, sizeof ops, const_cast<tfusetree*>(&tree)));
  return session ? serve(session.get(), parsed) : 1;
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
