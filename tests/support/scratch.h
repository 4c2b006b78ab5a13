// Scratch directories and child processes for the tests.
#pragma once

#include <string>
#include <vector>

// A fresh temporary directory, removed with everything in it at the end of the test. It sits
// inside an outer directory that also holds a sentinel file, which must stay untouched.
class tscratch {
public:
  tscratch();
  ~tscratch();
  tscratch(const tscratch&) = delete;
  tscratch& operator=(const tscratch&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // True while the directory's surroundings hold nothing but the untouched sentinel.
  bool outsideuntouched() const;

private:
  std::string outer_;
  std::string path_;
};

void writefile(const std::string& path, const std::string& data);
std::string readfile(const std::string& path);
bool fileexists(const std::string& path);
bool isdirectory(const std::string& path);
// Every path below root, relative to it, directories with a trailing "/", sorted.
std::vector<std::string> listtree(const std::string& root);

struct tprocessresult {
  int exitcode = -1;
  std::string output; // standard output
  long maxrsskb = 0;  // peak resident memory of the child
};

// Runs program with args in directory cwd, standard output captured (or, with stdoutpath, sent
// to that file instead, or closed with closedstdout), standard input empty.
inline const std::string closedstdout = "<closed>";
tprocessresult runprocess(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& stdoutpath = "");
