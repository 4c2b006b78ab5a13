// The tree pck mounts: the entries extraction writes, at the paths it writes them, with the
// directories their names imply; reads go to the library's random access.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diraccess/pckx.h"
#include "diraccess/pckx_random.h"
#include "platform/fusemount.h"

class tmounttree final : public pckx::tfusetree {
public:
  // The tree of archive, which must outlive it; each entry extraction refuses is left out and
  // told on standard error.
  explicit tmounttree(const pckx::tpckarchive& archive, pckx::trandomlimits limits = {});

  bool stat(const std::string& path, bool& isdir, int64_t& size) const override;
  bool list(const std::string& path,
            const std::function<void(const std::string&)>& add) const override;
  int64_t open(const std::string& path) const override;
  int64_t read(int64_t handle, char* buffer, size_t count, int64_t offset) const override;

private:
  struct tnode {
    std::string_view local; // into the archive's names; empty for the root
    int32_t index = -1;     // the entry's, -1 for a directory
    int32_t firstchild = -1, nextsibling = -1;
  };
  const tnode* find(const std::string& path) const;
  void add(std::string_view local, int32_t index);
  // Logs the entry's first failure.
  void failed(int32_t index, const std::string& reason) const;

  const pckx::tpckarchive& archive_;
  std::unique_ptr<pckx::trandomaccess> access_;
  std::vector<tnode> nodes_;
  std::unordered_map<std::string_view, int32_t> bypath_;
  std::vector<int32_t> lastchild_; // while building
  mutable std::mutex failedmutex_;
  mutable std::unordered_set<int32_t> failed_;
};
