#include "pck/mounttree.h"

#include "pck/diagnostics.h"
#include "pck/shown.h"
#include "pck/table.h"

using namespace pckx;

namespace {

std::string_view parentof(std::string_view local) {
  size_t slash = local.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : local.substr(0, slash);
}

std::string_view nameof(std::string_view local) {
  size_t slash = local.rfind('/');
  return slash == std::string_view::npos ? local : local.substr(slash + 1);
}

} // namespace

tmounttree::tmounttree(const tpckarchive& archive, trandomlimits limits)
    : archive_(archive), access_(std::make_unique<trandomaccess>(archive, limits)) {
  nodes_.push_back({});
  lastchild_.push_back(-1);
  bypath_.emplace(std::string_view(), 0);
  for (const tplaced& place : extractionorder(archive)) {
    if (place.refusal) {
      diagnose(shownpath(place.local), std::string(place.refusal) + ", not mounted");
    } else {
      add(place.local, place.index);
    }
  }
  lastchild_ = {};
}

void tmounttree::add(std::string_view local, int32_t index) {
  auto parent = bypath_.find(parentof(local));
  if (parent == bypath_.end() ||
      !bypath_.emplace(local, static_cast<int32_t>(nodes_.size())).second) {
    return; // extraction's order names every directory before its members, and each path once
  }
  int32_t node = static_cast<int32_t>(nodes_.size());
  nodes_.push_back({local, index, -1, -1});
  lastchild_.push_back(-1);
  int32_t& last = lastchild_[static_cast<size_t>(parent->second)];
  if (last < 0) {
    nodes_[static_cast<size_t>(parent->second)].firstchild = node;
  } else {
    nodes_[static_cast<size_t>(last)].nextsibling = node;
  }
  last = node;
}

const tmounttree::tnode* tmounttree::find(const std::string& path) const {
  std::string_view local(path);
  if (!local.empty() && local[0] == '/') {
    local.remove_prefix(1);
  }
  auto found = bypath_.find(local);
  return found == bypath_.end() ? nullptr : &nodes_[static_cast<size_t>(found->second)];
}

bool tmounttree::stat(const std::string& path, bool& isdir, int64_t& size) const {
  const tnode* node = find(path);
  if (!node) {
    return false;
  }
  isdir = node->index < 0;
  size = isdir ? 0 : archive_.entries()[static_cast<size_t>(node->index)].size;
  return true;
}

bool tmounttree::list(const std::string& path,
                      const std::function<void(const std::string&)>& add) const {
  const tnode* node = find(path);
  if (!node || node->index >= 0) {
    return false;
  }
  for (int32_t child = node->firstchild; child >= 0;
       child = nodes_[static_cast<size_t>(child)].nextsibling) {
    add(std::string(nameof(nodes_[static_cast<size_t>(child)].local)));
  }
  return true;
}

int64_t tmounttree::open(const std::string& path) const {
  const tnode* node = find(path);
  return node ? node->index : -1;
}

int64_t tmounttree::read(int64_t handle, char* buffer, size_t count, int64_t offset) const {
  int32_t index = static_cast<int32_t>(handle);
  try {
    return static_cast<int64_t>(access_->readat(index, offset, buffer, count));
  } catch (const tpckerror& error) {
    failed(index, error.reason());
  } catch (const std::exception& error) {
    failed(index, error.what());
  }
  return -1;
}

void tmounttree::failed(int32_t index, const std::string& reason) const {
  {
    std::lock_guard<std::mutex> guard(failedmutex_);
    if (!failed_.insert(index).second) {
      return;
    }
  }
  const tentry& entry = archive_.entries()[static_cast<size_t>(index)];
  fuselog("pck: " + shownpath(entry.name) + ": " + reason);
}
