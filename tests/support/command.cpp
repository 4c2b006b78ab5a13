/*
 * Runs a program in a forked child and returns what it printed, how it ended and its peak memory.
 * Output comes back through pipes, a pseudo-terminal or one of each, depending on the entry point.
 * In each of them the parent reads until the output ends and only then waits for the child, since
 * a child blocked on a full pipe or terminal would never exit.
 */
#include "tests/support/command.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs in the child only and never returns. It leaves by _exit, which skips the exit handlers and
// stdio buffers copied from the parent: 126 when the directory cannot be entered, 127 when the
// program cannot be started. A relative program path is resolved after the change to cwd.
[[noreturn]] void execin(const std::string& cwd, const std::string& program,
                         const std::vector<std::string>& args) {
  if (::chdir(cwd.c_str()) != 0) {
    ::_exit(126);
  }
  int null = ::open("/dev/null", O_RDONLY);
  ::dup2(null, STDIN_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// Reads both descriptors to their ends into out and err. A terminal's master reports EIO once
// the child has gone, which ends it like an end of file.
void drain(int outfd, int errfd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  // Both descriptors are served in one loop, because reading one to its end first could leave the
  // child stuck on the other, full one.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up too, so data still waiting is fetched before the end
      // is seen. poll skips a descriptor set to -1 and reports no events for it.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

void waitfor(pid_t pid, tcommandresult& result) {
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.maxrsskb = usage.ru_maxrss;
  // A child ended by a signal gives 128 plus its number, so SIGKILL, 9, gives 137.
  result.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

tcommandresult runcommand(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  return runsignalled(program, args, cwd, 0, 0);
}

tcommandresult runsignalled(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, unsigned delay, int number) {
  int outpipe[2], errpipe[2];
  if (::pipe(outpipe) != 0 || ::pipe(errpipe) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outpipe[1], STDOUT_FILENO);
    ::dup2(errpipe[1], STDERR_FILENO);
    ::close(outpipe[0]);
    ::close(errpipe[0]);
    execin(cwd, program, args);
  }
  ::close(outpipe[1]);
  ::close(errpipe[1]);
  // The child has not been waited for yet, so its pid cannot belong to another process, even if it
  // has already ended.
  if (number != 0) {
    ::usleep(delay); // the pipes hold what the child prints meanwhile
    ::kill(pid, number);
  }
  tcommandresult result;
  // The parent's write ends are closed by now; while one stayed open, the pipe would never report
  // its end.
  drain(outpipe[0], errpipe[0], result.out, result.err);
  ::close(outpipe[0]);
  ::close(errpipe[0]);
  waitfor(pid, result);
  return result;
}

tcommandresult runonterminal(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, unsigned short columns) {
  int outpipe[2];
  if (::pipe(outpipe) != 0) {
    throw std::runtime_error("pipe");
  }
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    throw std::runtime_error("forkpty");
  }
  if (pid == 0) {
    // The terminal is standard input, output and error; only standard error stays on it.
    ::dup2(outpipe[1], STDOUT_FILENO);
    ::close(outpipe[0]);
    execin(cwd, program, args);
  }
  ::close(outpipe[1]);
  tcommandresult result;
  drain(outpipe[0], master, result.out, result.err);
  ::close(outpipe[0]);
  ::close(master);
  waitfor(pid, result);
  return result;
}

tcommandresult runkilledonterminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& cwd, unsigned delay) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    throw std::runtime_error("forkpty");
  }
  if (pid == 0) {
    execin(cwd, program, args);
  }
  // The terminal is read while the child runs, so that it never waits on a full terminal.
  std::thread killer([pid, delay] {
    ::usleep(delay);
    ::kill(pid, SIGKILL);
  });
  tcommandresult result;
  char buffer[4096];
  for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) != 0;) {
    if (got > 0) {
      result.err.append(buffer, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  // Joined before the wait below, so that the pid is not released while the killer may still
  // signal it. The call therefore lasts at least delay, even if the child ends sooner.
  killer.join();
  ::close(master);
  waitfor(pid, result);
  return result;
}
