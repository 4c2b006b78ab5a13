// What an open archive of the face shares with its readers and with reading ahead (internal).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pckx/pckx.h"
#include "platform/stream.h"
#include "reading/lock.h"
#include "reading/methods.h"

namespace pckx {

class tpckarchive::tstate {
public:
  tstate(std::unique_ptr<tstream> source, topenoptions settings);
  ~tstate();
  tstate(const tstate&) = delete;
  tstate& operator=(const tstate&) = delete;

  // How the entry at index is read.
  tconversion conversion(int32_t index) const;
  treadingplan plan(int32_t index) const;
  // A reader of the entry at index, raising what the engine raises (EInOutError included).
  std::unique_ptr<class tentryreadcore> reader(int32_t index) const;

  std::unique_ptr<tstream> stream;
  mutable tlockobject lock; // with a mutex: readers on several threads share the stream
  topenoptions options;
  bool shortlayout = false;
  std::vector<tentry> entries;

  // Entry indexes sorted by name, made on the first lookup.
  mutable std::once_flag indexed;
  mutable std::vector<int32_t> byname;
};

// The face's reader over a reader of the engine: it keeps the archive's state alive and raises
// tpckerror alone.
std::unique_ptr<tentryreader> facereader(std::shared_ptr<const tpckarchive::tstate> state,
                                         std::unique_ptr<tentryreader> reader);

} // namespace pckx
