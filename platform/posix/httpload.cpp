// Linux: the HTTP server's engine, a module loaded at its first use from its place beside the
// program. Only pck serve loads it, so that no other command maps cpp-httplib and the TLS and
// brotli libraries it needs, nor runs their start-up.
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

#include "platform/httpmodule.h"

namespace pckx {

namespace {

// Where the module is: found from the running program's own file, never from the environment
// or the current directory, which would let another's input choose the code loaded.
// PCKX_HTTPMODULE is its path relative to the program's folder, the same in the build tree and
// installed (platform/CMakeLists.txt).
std::filesystem::path modulepath(std::string& problem) {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    problem = "cannot find the program's own file (/proc/self/exe: " + error.message() + ")";
    return {};
  }
  return (program.parent_path() / PCKX_HTTPMODULE).lexically_normal();
}

// The module stays loaded to the end of the process: closing it would run its teardown, and
// OpenSSL's, beside the exit's own.
const thttpmodule* load(std::string& problem) {
  std::filesystem::path path = modulepath(problem);
  if (path.empty()) {
    return nullptr;
  }
  std::string failure = "cannot load the HTTP server's module " + path.string() + ": ";
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    // dlerror's text begins with the path, which the message names already.
    std::string reason = ::dlerror();
    if (reason.starts_with(path.string() + ": ")) {
      reason.erase(0, path.string().size() + 2);
    }
    problem = failure + reason;
    return nullptr;
  }
  using tentry = const thttpmodule* (*)();
  auto entry = reinterpret_cast<tentry>(::dlsym(module, httpmoduleentry));
  if (!entry) {
    problem = failure + "it has no " + httpmoduleentry;
    return nullptr;
  }
  const thttpmodule* table = entry();
  if (!table || table->version != httpmoduleversion) {
    problem = failure + "it is of another build of pck";
    return nullptr;
  }
  return table;
}

} // namespace

const thttpmodule* httpmodule(std::string& problem) {
  static std::string why;
  static const thttpmodule* table = load(why);
  problem = why;
  return table;
}

} // namespace pckx
