// Archives that Python reads: one read through a Python object by ranges, and the archive object
// that the module hands to Python, with the random access that fsspec's reads go through.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pckx/pckx.h"
#include "reading/random.h"

namespace pckxpython {

// A stream whose bytes come from read(position, count) -> bytes, a Python callable called with
// the GIL taken only around the call. name says which archive failed, in the errors of the
// reads. Small sequential reads (the entry table) are served from a block read ahead; reads at a
// position (the entries' data) ask for exactly their bytes.
std::unique_ptr<pckx::tstream> pythonstream(pybind11::object read, int64_t size, std::string name);

// The archive as Python holds it: shared with the readers opened from it.
class tpyarchive {
public:
  explicit tpyarchive(std::unique_ptr<pckx::tpckarchive> opened) : archive(std::move(opened)) {}
  ~tpyarchive();
  tpyarchive(const tpyarchive&) = delete;
  tpyarchive& operator=(const tpyarchive&) = delete;

  // As trandomaccess::readat, through one random access made on the first call.
  size_t readat(int32_t index, int64_t offset, void* buffer, size_t count);

  const std::shared_ptr<const pckx::tpckarchive> archive;

private:
  std::mutex mutex_;
  std::unique_ptr<pckx::trandomaccess> random_;
};

} // namespace pckxpython
