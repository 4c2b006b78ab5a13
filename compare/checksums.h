// Lists of checksums in the form the coreutils checksum tools write and check: "HASH  path",
// and "\HASH  path" with "\\", "\n" and "\r" escaped for a name that holds one of them.
#pragma once

#include <optional>
#include <string>

// The line for a file's digest (lower-case hex), its newline included.
std::string checksumline(const std::string& hex, const std::string& path);

// How a check names a file in its "PATH: OK" lines: a name with a newline escaped ("\n", and
// "\\" for its backslashes) behind a leading backslash, any other as it is.
std::string checkedname(const std::string& path);

struct tchecksum {
  std::string hex; // in lower case
  std::string path;
};

// A line of a list (without its newline) whose digest has hexlength digits: "HASH  path",
// "HASH *path" (binary mode, the same here), or the tagged form "TAG (path) = HASH"; nothing
// when it is none of them.
std::optional<tchecksum> parsechecksum(const std::string& line, size_t hexlength);
