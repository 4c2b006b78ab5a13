/*
 * Reads the program's name and arguments from the system and sets how the whole process treats
 * SIGPIPE.
 */
#include "platform/program.h"

#include <climits>
#include <csignal>
#include <unistd.h>

namespace pckx {

std::string modulename(const char* argv0) {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path = length > 0 ? std::string(buffer, static_cast<size_t>(length))
                                : std::string(argv0 ? argv0 : "");
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> programarguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie past argv + argc.
  return argc > 0 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void ignorebrokenpipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

} // namespace pckx
