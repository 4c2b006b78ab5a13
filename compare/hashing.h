// Digests of many files on several threads. Each file's bytes are read in chunks, one reader at a
// time per file and in order, and fed to its digest, one chunk at a time per file and in order;
// any thread reads or hashes any file, so that inflating one chunk runs beside hashing another,
// of the same file or of one of the next ones, and both cores stay busy also on an archive of
// a few large files. Chunks read and not yet hashed stay within a fixed number of buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "compare/digest.h"
#include "compare/source.h"

// A file's digest in hex, or why its bytes could not be read (tsourceerror's message).
struct thashed {
  std::string hex;
  std::string trouble;
};

// Hashes the files 0 .. count-1 with digests of kind, opening each with open (which may raise
// tsourceerror), on threads threads (the calling one among them), and calls done(file, result) on
// the calling thread for each file in order. size: the bytes a file is expected to hold, which
// orders the reading.
void hashinorder(size_t count, int threads, tdigestkind kind,
                 const std::function<int64_t(size_t file)>& size,
                 const std::function<std::unique_ptr<tbytes>(size_t file)>& open,
                 const std::function<void(size_t file, const thashed& result)>& done);
