// An output side in memory for tests of the walk: what reached each file, the directories made,
// and faults on demand (a file that cannot be created, a disk that fills up).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extraction/output.h"

using namespace pckx;

class tmemoryoutput : public toutputside {
public:
  // bufferbytes: what a file collects before it hands it on, like the disk's buffer.
  explicit tmemoryoutput(size_t bufferbytes = outputbuffersize) : bufferbytes_(bufferbytes) {}

  void makedirectory(const std::string& local) override;
  std::unique_ptr<toutputfilebase> createfile(const std::string& local) override;
  bool exists(const std::string& local) override;
  // Made ahead (with writesahead): from any thread, where nothing stands at the name.
  bool writesahead() const override { return ahead; }
  std::unique_ptr<toutputfilebase> createahead(const std::string& local, std::span<char> buffer,
                                               bool& full) override;
  void removeahead(const std::string& local) override;
  bool makeahead(const std::string& local) override;
  void removeaheaddirectory(const std::string& local) override;

  // Every path made, directories with a trailing "/", sorted (as listtree gives a disk tree).
  std::vector<std::string> tree() const;

  std::map<std::string, std::string> files; // local path to the bytes that reached it
  std::set<std::string> directories;
  std::vector<std::string> made; // paths in the order made, directories with a trailing "/"
  // Local paths whose creation raises EInOutError with the code given.
  std::map<std::string, int32_t> createfails;
  // Bytes the whole output takes before a write fails with "Disk full"; none: no limit.
  std::optional<size_t> room;
  // Whether files and directories are made ahead of their turn; removing one frees its room.
  bool ahead = false;

private:
  void unmade(const std::string& path);

  size_t bufferbytes_;
  size_t used_ = 0;
  std::mutex mutex_; // everything above, for the threads that make files ahead
  friend class tmemoryfile;
};
