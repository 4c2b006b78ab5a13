// Reading the entries that extraction and its test take, in their order: each through a reader
// of the library's face, with the entries ahead inflated on the other core when every entry is
// read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "extraction/copy.h"
#include "extraction/output.h"
#include "pckx/pckx.h"
#include "reading/prefetch.h"

class tentryreading {
public:
  // order: the indexes of the entries that will be read, in that order; use: check when they
  // are only tested (read without output).
  tentryreading(const pckx::tpckarchive& archive, std::vector<int32_t> order,
                pckx::tprefetchuse use = pckx::tprefetchuse::read);

  // A reader of the entry at index, or none with the reason in reason ("unsupported", ...).
  std::unique_ptr<pckx::tentryreader> open(int32_t index, std::string& reason);
  // Reads the entry at index to its end through its reader, into out (nullptr: only reads it),
  // then closes out. Nothing when it delivered its size, else the reason: the library's
  // (inflate's message, ...) or "truncated". Errors of the output side are not caught.
  std::string copy(int32_t index, pckx::tentryreader& reader, pckx::toutputfilebase* out,
                   pckx::tcopyprogress* progress = nullptr);
  // open, then copy without output.
  std::string test(int32_t index, pckx::tcopyprogress* progress = nullptr);

private:
  const pckx::tpckarchive& archive_;
  std::unique_ptr<pckx::tprefetcher> ahead_;
};
