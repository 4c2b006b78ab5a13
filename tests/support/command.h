// Running a program as a child process with both of its output streams captured, or with
// standard error on a pseudo-terminal (for what a program shows only on a terminal).
#pragma once

#include <string>
#include <vector>

struct tcommandresult {
  int exitcode = -1;
  std::string out;   // standard output
  std::string err;   // standard error, or all the terminal showed
  long maxrsskb = 0; // peak resident memory of the child
};

// Runs program with args in directory cwd, standard input empty, standard output and standard
// error each captured.
tcommandresult runcommand(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd);

// The same with standard error on a pseudo-terminal of the given width (standard output is still
// a pipe); err holds everything written to the terminal.
tcommandresult runonterminal(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, unsigned short columns = 200);

// Runs program like runcommand, but sends it signal number after delay microseconds (or none
// when it has ended by then).
tcommandresult runsignalled(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, unsigned delay, int number);

// Runs program with standard output and standard error on a pseudo-terminal and kills it with
// SIGKILL after delay microseconds, which leaves it no chance to write out what it holds back;
// err holds everything the terminal showed by then.
tcommandresult runkilledonterminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& cwd, unsigned delay);
