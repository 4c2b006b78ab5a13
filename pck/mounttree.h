// The tree pck mounts: the entries extraction writes, at the paths it writes them, with the
// directories their names imply; reads go to the library's random access.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "extraction/placement.h"
#include "pckx/pckx.h"
#include "platform/fusemount.h"
#include "reading/random.h"

class tmounttree final : public pckx::tfusetree {
public:
  // The tree of archive, which must outlive it; each entry extraction refuses is left out and
  // told on standard error.
  explicit tmounttree(const pckx::tpckarchive& archive, pckx::trandomlimits limits = {});

  int64_t lookup(uint64_t directory, std::string_view name) const override;
  bool stat(uint64_t node, pckx::tfuseattributes& out) const override;
  bool list(uint64_t directory, uint64_t from, const tadd& add) const override;
  int64_t read(uint64_t node, char* buffer, size_t count, int64_t offset) const override;

private:
  struct tnode {
    std::string_view local; // into the archive's names; empty for the root
    int32_t index = -1;     // the entry's, -1 for a directory
    // A directory's children: children_[firstchild, firstchild + childcount), in the order of
    // their keys (see keyless in the source).
    uint32_t firstchild = 0, childcount = 0;
    uint32_t nameat = 0; // where local's last component begins: lookups compare names often
    std::string_view name() const { return local.substr(nameat); }
  };
  const tnode* child(const tnode& directory, std::string_view name) const;
  // Links each node to its directory: paths come in byte order, so a directory's members
  // follow it, and its children come in the order of their keys.
  void build(const std::vector<tplaced>& order);
  // After a read from the start of the file node: the next files in the nodes' order, which is
  // the order of listings and so the order in which tar, cp -r or grep -r read a tree, are
  // inflated ahead while the reader works on this one.
  void readahead(uint64_t node) const;
  // Logs the entry's first failure.
  void failed(int32_t index, const std::string& reason) const;

  const pckx::tpckarchive& archive_;
  std::unique_ptr<pckx::trandomaccess> access_;
  std::vector<tnode> nodes_;                 // the root first
  std::vector<uint32_t> children_;           // nodes, grouped by directory
  mutable std::atomic<uint64_t> aheadto_{0}; // the files before this node are asked for ahead
  mutable std::mutex failedmutex_;
  mutable std::unordered_set<int32_t> failed_;
};
