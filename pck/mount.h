// pck mount: an archive as a read-only file system; pck unmount takes it away.
#pragma once

#include <string>
#include <vector>

struct tmountoptions {
  std::string archive;
  std::string dir;
  bool foreground = false;
  std::vector<std::string> options;
};

int runmount(const tmountoptions& options);
int rununmount(const std::string& dir);
