// What a new archive is made of, as pck create and the Python module give it to the writer: the
// options chosen, each file's entry, and its data from disk or from memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "creation/scan.h"
#include "format/writer.h"

struct tpacking {
  int level = 6;      // deflate level 0 (store) to 9
  bool store = false; // every file stored, whatever the level
  bool shortlayout = false;
  unsigned threads = 0; // 0: one per core
};

pckx::tpckwriteoptions writeoptions(const tpacking& packing);

// An entry for each of files, in that order, deflated unless packing stores them.
std::vector<pckx::tpckwriteentry> writeentries(const std::vector<tcreatefile>& files,
                                               const tpacking& packing);

// The data of files (the writer's indexes are theirs): bytes[index] where it is given, else the
// file on disk at files[index].path.
class tcreatecontent : public pckx::tpckcontent {
public:
  explicit tcreatecontent(const std::vector<tcreatefile>& files,
                          std::vector<std::shared_ptr<const std::string>> bytes = {})
      : files_(files), bytes_(std::move(bytes)) {}
  std::unique_ptr<pckx::tstream> open(size_t index) override;

private:
  const std::vector<tcreatefile>& files_;
  std::vector<std::shared_ptr<const std::string>> bytes_;
};
