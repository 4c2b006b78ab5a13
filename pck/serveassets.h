// The page's files (pck/serve/), built into the program so that it serves them without a file
// beside it; the build writes the table (cmake/embed.cmake).
#pragma once

#include <cstddef>
#include <string>

struct tasset {
  const char* path; // "/index.html"
  const char* type;
  const unsigned char* data;
  size_t size;
};

// The file at path, or nullptr.
const tasset* assetat(const std::string& path);
