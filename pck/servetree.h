// The tree pck serve shows for one archive: the entries at the paths extraction writes them, the
// directories their names imply, and the entries extraction refuses, each with its reason. A
// directory's children come folders first, then in byte order of their names; each directory
// carries the sums of the files below it, so that a page of a folder and its size map are
// answered without walking the tree again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/placement.h"
#include "pckx/pckx.h"

struct tservenode {
  std::string_view local;  // the path below the archive's root; into the table's names
  int32_t index = -1;      // the entry's, -1 for a directory
  uint32_t nameat = 0;     // where the name shown begins in local
  uint32_t parent = 0;     // the root is its own parent
  uint32_t firstchild = 0; // into the tree's children
  uint32_t childcount = 0;
  uint32_t files = 0;            // a directory's written files below it; 1 for a written file
  int64_t size = 0, stored = 0;  // the same for their bytes (a refused entry: its own)
  const char* refusal = nullptr; // why extraction refuses the entry, or nullptr
  bool isdir() const { return index < 0; }
  std::string_view name() const { return local.substr(nameat); }
};

class tservetree {
public:
  // The tree of archive, which must outlive it.
  explicit tservetree(const pckx::tpckarchive& archive);

  const pckx::tpckarchive& archive() const { return archive_; }
  // The root is node 0; nodes come in extraction's order (a directory before its members).
  const std::vector<tservenode>& nodes() const { return nodes_; }
  std::span<const uint32_t> children(uint32_t node) const;
  // The written files at or below node, in extraction's order.
  std::vector<uint32_t> filesbelow(uint32_t node) const;
  // The nodes whose paths match pattern as pck list PATTERN matches them, in extraction's order.
  std::vector<uint32_t> search(const std::string& pattern) const;

private:
  void build(const std::vector<tplaced>& order);
  void sortchildren(std::vector<uint32_t>& parents);
  void sum();

  const pckx::tpckarchive& archive_;
  std::vector<tservenode> nodes_;
  std::vector<uint32_t> children_;
};
