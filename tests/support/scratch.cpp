/*
 * Gives tests a temporary directory with a guard around it, simple file helpers and a way to run a
 * program. The scratch directory "work" lies beside a sentinel in a private outer directory, so
 * output that climbs one level up shows as an extra name or a changed sentinel. Child processes
 * are forked, their output is drained through a pipe, and only then are they waited for.
 */
#include "tests/support/scratch.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {
const char sentineltext[] = "sentinel: nothing may touch this file\n";
}

tscratch::tscratch() {
#ifdef _WIN32
  // Windows has no mkdtemp: a random name, made only when it is new.
  std::random_device random;
  std::string base;
  // create_directory returns false for a name already taken, which draws another number; other
  // failures throw.
  do {
    base = (fs::temp_directory_path() / ("pckextract-test-" + std::to_string(random()))).string();
  } while (!fs::create_directory(base));
  std::replace(base.begin(), base.end(), '\\', '/');
#else
  std::string base = (fs::temp_directory_path() / "pckextract-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer, and base then
  // holds the real name.
  if (!::mkdtemp(base.data())) {
    throw std::runtime_error("mkdtemp");
  }
#endif
  outer_ = base;
  writefile(outer_ + "/sentinel", sentineltext);
  path_ = outer_ + "/work";
  fs::create_directory(path_);
}

tscratch::~tscratch() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(outer_, ignored);
}

bool tscratch::outsideuntouched() const {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(outer_)) {
    names.push_back(item.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison. A stray
  // "up" would make three names and give false.
  std::sort(names.begin(), names.end());
  return names == std::vector<std::string>{"sentinel", "work"} &&
         readfile(outer_ + "/sentinel") == sentineltext;
}

void writefile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // A failed open also shows here, since writing to an unopened stream fails.
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

// A file that can't be opened yields "", the same as an empty one.
std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileexists(const std::string& path) {
  std::error_code ignored;
  // The link itself is examined, so a dangling symbolic link counts as existing; isdirectory
  // follows links instead.
  return fs::exists(fs::symlink_status(path, ignored));
}

bool isdirectory(const std::string& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

std::vector<std::string> listtree(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(item.path(), root).generic_string();
    paths.push_back(item.is_directory() ? relative + "/" : relative);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

#ifndef _WIN32 // the Windows tests run no child process
tprocessresult runprocess(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& stdoutpath) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    if (stdoutpath == closedstdout) {
      ::close(STDOUT_FILENO);
    } else {
      // The file must exist beforehand, because it is opened without O_CREAT; a device works too.
      int out = stdoutpath.empty() ? pipefd[1] : ::open(stdoutpath.c_str(), O_WRONLY);
      ::dup2(out, STDOUT_FILENO);
    }
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]); // else a daemon the child leaves behind keeps the output open
    // The pointers borrow from program and args, which stay alive until execv replaces the
    // process; execv needs the closing null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  tprocessresult result;
  char buffer[4096];
  ssize_t got;
  // Reading to the end comes before waiting: a child with more output than the pipe holds would
  // block, and the wait would never return. The end comes once every write end is closed, hence
  // the parent's own close above.
  while ((got = ::read(pipefd[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipefd[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.maxrsskb = usage.ru_maxrss;
  // Death by a signal is reported as shells do: signal 9 gives 137. A failed chdir gives 126 and a
  // failed execv 127.
  result.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
#endif
