/*
 * Takes each request through the same steps: common headers, the check of Host and token, then
 * dispatch on the rest of the path. The handlers first resolve the archive and, where needed, the
 * node that the query names; a failed lookup has already written the answer, so they just return.
 * Folder and search listings share one paging helper, and node numbers are what the page sends
 * back to ask for more. The methods are const, and the only mutable members are the short list of
 * recent searches and the mutex that guards it.
 */
#include "pck/servesite.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "pck/serveassets.h"
#include "pck/serveheaders.h"
#include "pck/servetypes.h"

using namespace pckx;
using json = nlohmann::json;

namespace {

constexpr size_t pagemost = 2000;  // rows of a folder or a search per answer
constexpr size_t mapmost = 400;    // children of a folder drawn in its size map
constexpr size_t searcheskept = 4; // searches whose results are kept for their next pages

// Equal in time that does not depend on where they differ, so the token cannot be guessed byte
// by byte from answer times.
bool sametoken(std::string_view a, std::string_view b) {
  // This early return depends on the lengths alone. admitted passes a piece cut to the token's
  // length, so there the loop runs over the whole token.
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

// Whether a Host header names this server without a DNS name that could have been rebound:
// localhost, or an address (IPv4 digits and dots, or IPv6 in brackets), with the server's port.
bool hostallowed(const std::string& host, int port) {
  std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) {
    return false;
  }
  std::string_view name(host.data(), host.size() - suffix.size());
  if (name == "localhost") {
    return true;
  }
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    // The closing bracket is not in the set, so the first character outside it must be the last
    // one: for "[::1]" the search from 1 stops at 4, which is size 5 less 1.
    return name.find_first_not_of("0123456789abcdefABCDEF:.", 1) == name.size() - 1;
  }
  return name.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string dumped(const json& value) {
  // Stored names may hold bytes that are not UTF-8; with the default error handler dump would
  // throw on them, here they become replacement characters.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendjson(thttpanswer& answer, const json& value) {
  answer.type = "application/json";
  answer.body = dumped(value);
}

void refuse(thttpanswer& answer, int status, const std::string& why) {
  answer.status = status;
  answer.type = "text/plain; charset=utf-8";
  answer.body = why + "\n";
}

// A query parameter as a number; fallback when it is missing or no number.
uint64_t number(const thttprequest& request, const char* name, uint64_t fallback) {
  // The whole text must be digits: "12x", "-1" and a value too large for 64 bits all give the
  // fallback, not a partial number.
  std::string text = request.param(name);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return text.empty() || error != std::errc() || end != text.data() + text.size() ? fallback
                                                                                  : value;
}

json row(const tservetree& tree, uint32_t number, bool withpath) {
  const tservenode& node = tree.nodes()[number];
  json out = {{"n", number},           {"name", std::string(node.name())},
              {"dir", node.isdir()},   {"size", node.size},
              {"stored", node.stored}, {"files", node.files}};
  if (node.isdir()) {
    out["count"] = node.childcount;
  } else {
    out["method"] = methodname(tree.archive().entries()[static_cast<size_t>(node.index)].method);
  }
  if (node.refusal) {
    out["refused"] = node.refusal;
  }
  if (withpath) {
    out["path"] = std::string(node.local);
  }
  return out;
}

// The folders from the root down to node, for the page's trail.
// The rows of the page of nodes that the request asks for ("from", "count", at most pagemost);
// from is set to where the page begins.
json page(const thttprequest& request, const tservetree& tree, std::span<const uint32_t> nodes,
          bool withpath, size_t& from) {
  // Clamping from first keeps the subtraction below from wrapping. Of 450 nodes, from=400 with the
  // default count gives 50 rows; from=900 becomes 450 and gives none.
  from = std::min<size_t>(number(request, "from", 0), nodes.size());
  size_t count = std::min<size_t>({number(request, "count", 200), pagemost, nodes.size() - from});
  json rows = json::array();
  for (uint32_t node : nodes.subspan(from, count)) {
    rows.push_back(row(tree, node, withpath));
  }
  return rows;
}

json trail(const tservetree& tree, uint32_t number) {
  json out = json::array();
  // Climbs by parent and inserts each folder in front, so the root ends up first. Node 0 is the
  // root and ends the climb; asked for the root itself, the trail has one item.
  for (uint32_t at = number;; at = tree.nodes()[at].parent) {
    out.insert(out.begin(), json{{"n", at}, {"name", std::string(tree.nodes()[at].name())}});
    if (at == 0) {
      break;
    }
  }
  return out;
}

} // namespace

tservesite::tservesite(std::vector<tserveroot> roots, std::string token, int port)
    : roots_(std::move(roots)), token_(std::move(token)), port_(port) {}

void tservesite::handle(const thttprequest& request, thttpanswer& answer) const {
  // Set before the checks, so that refusals carry these headers too.
  securityheaders(answer);
  if (!admitted(request, answer)) {
    return;
  }
  // admitted has made sure that the path is a slash and the token, followed by the end or another
  // slash: "/TOKEN/api/dir" leaves "/api/dir", and "/TOKEN" leaves nothing.
  std::string route = request.path.substr(token_.size() + 1);
  if (route.empty()) {
    answer.status = 302; // the page's relative addresses need the slash
    answer.headers.emplace_back("Location", "/" + token_ + "/");
    return;
  }
  try {
    // The local string hides the method of the same name, hence this->. The try covers only what a
    // handler does before it returns; the functions that entry and zip leave in the answer to send
    // data run later, outside it.
    this->route(route, request, answer);
  } catch (const std::exception& error) {
    refuse(answer, 500, error.what());
  }
}

bool tservesite::admitted(const thttprequest& request, thttpanswer& answer) const {
  if (!hostallowed(request.header("Host"), port_)) {
    refuse(answer, 403, "the Host header does not name this server by address or as localhost");
    return false;
  }
  std::string_view path = request.path;
  // The length test comes first, as the later ones index into the path. With a token of 48
  // characters the path needs at least 49, and position 49, if there is one, must be a slash, so a
  // longer word that merely starts with the token is refused.
  bool tokened = path.size() > token_.size() && path[0] == '/' &&
                 sametoken(path.substr(1, token_.size()), token_) &&
                 (path.size() == token_.size() + 1 || path[token_.size() + 1] == '/');
  if (!tokened) {
    refuse(answer, 403, "the address lacks the token that pck serve printed");
    return false;
  }
  return true;
}

void tservesite::route(const std::string& route, const thttprequest& request,
                       thttpanswer& answer) const {
  if (route == "/api/roots") {
    roots(answer);
  } else if (route == "/api/dir") {
    directory(request, answer);
  } else if (route == "/api/search") {
    search(request, answer);
  } else if (route == "/api/map") {
    sizemap(request, answer);
  } else if (route == "/api/check") {
    check(request, answer);
  } else if (route == "/entry") {
    entry(request, answer);
  } else if (route == "/zip") {
    // Tried last, so a built-in file cannot take the place of a route above. Only these files get
    // the looser page policy.
    zip(request, answer);
  } else if (const tasset* asset = assetat(route == "/" ? "/index.html" : route)) {
    answer.type = asset->type;
    answer.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    pageheaders(answer);
  } else {
    refuse(answer, 404, "no such page");
  }
}

void tservesite::roots(thttpanswer& answer) const {
  json out = {{"roots", json::array()}, {"types", json::object()}};
  for (size_t i = 0; i < roots_.size(); ++i) {
    const tserveroot& root = roots_[i];
    const tservenode& top = root.tree->nodes()[0];
    size_t refused = 0;
    for (const tservenode& node : root.tree->nodes()) {
      refused += node.refusal ? 1 : 0;
    }
    // "root" is the index in roots_, the number that later requests pass back to choose the
    // archive.
    out["roots"].push_back({{"root", i},
                            {"name", root.path},
                            {"entries", root.archive->pck().entries().size()},
                            {"files", top.files},
                            {"size", top.size},
                            {"stored", top.stored},
                            {"refused", refused},
                            {"encoding", root.encoding}});
  }
  for (const tcontenttype& type : contenttypes()) {
    out["types"][type.extension] = type.preview;
  }
  sendjson(answer, out);
}

const tserveroot* tservesite::rootof(const thttprequest& request, thttpanswer& answer) const {
  // The fallback is one past the last index, so a missing or malformed number ends in the 404
  // instead of choosing an archive. The result points into roots_ itself; callers subtract
  // roots_.data() to get the index back.
  uint64_t root = number(request, "root", roots_.size());
  if (root >= roots_.size()) {
    refuse(answer, 404, "no such archive");
    return nullptr;
  }
  return &roots_[root];
}

bool tservesite::nodeof(const tserveroot& root, const thttprequest& request, uint32_t& node,
                        thttpanswer& answer) const {
  // Without a node the root folder is meant. The range is checked on the 64-bit value, before the
  // cast, or 4294967296 would wrap to node 0.
  uint64_t asked = number(request, "node", 0);
  if (asked >= root.tree->nodes().size()) {
    refuse(answer, 404, "no such entry");
    return false;
  }
  node = static_cast<uint32_t>(asked);
  return true;
}

void tservesite::directory(const thttprequest& request, thttpanswer& answer) const {
  const tserveroot* root = rootof(request, answer);
  uint32_t node = 0;
  if (!root || !nodeof(*root, request, node, answer)) {
    return;
  }
  const tservetree& tree = *root->tree;
  std::span<const uint32_t> children = tree.children(node);
  size_t from = 0;
  // page sets from, so it has to run before the answer that reports it is built.
  json rows = page(request, tree, children, false, from);
  sendjson(answer, {{"node", row(tree, node, true)},
                    {"trail", trail(tree, node)},
                    {"total", children.size()},
                    {"from", from},
                    {"rows", rows}});
}

std::shared_ptr<const std::vector<uint32_t>> tservesite::found(size_t root,
                                                               const std::string& pattern) const {
  {
    std::lock_guard lock(searchmutex_);
    for (const tsearch& kept : searches_) {
      if (kept.root == root && kept.pattern == pattern) {
        return kept.nodes;
      }
    }
  }
  // Searches without the lock, so that a slow search does not hold up requests for kept results.
  // Two requests for the same new pattern may therefore both search and both keep their result,
  // which costs a slot but gives the same answer.
  auto nodes = std::make_shared<const std::vector<uint32_t>>(roots_[root].tree->search(pattern));
  std::lock_guard lock(searchmutex_);
  // Drops the result kept longest; a hit does not renew its place. A request still reading a
  // dropped result holds it through its shared pointer.
  if (searches_.size() == searcheskept) {
    searches_.erase(searches_.begin());
  }
  searches_.push_back({root, pattern, nodes});
  return nodes;
}

void tservesite::search(const thttprequest& request, thttpanswer& answer) const {
  const tserveroot* root = rootof(request, answer);
  if (!root) {
    return;
  }
  std::string pattern = request.param("q");
  auto nodes = found(static_cast<size_t>(root - roots_.data()), pattern);
  size_t from = 0;
  json rows = page(request, *root->tree, *nodes, true, from);
  sendjson(answer,
           {{"pattern", pattern}, {"total", nodes->size()}, {"from", from}, {"rows", rows}});
}

void tservesite::sizemap(const thttprequest& request, thttpanswer& answer) const {
  const tserveroot* root = rootof(request, answer);
  uint32_t node = 0;
  if (!root || !nodeof(*root, request, node, answer)) {
    return;
  }
  const tservetree& tree = *root->tree;
  std::span<const uint32_t> children = tree.children(node);
  std::vector<uint32_t> largest(children.begin(), children.end());
  size_t shown = std::min(mapmost, largest.size());
  // Only the first shown places are sorted, largest first; the order of the others is unspecified,
  // which does not matter because they are just summed. With 1000 children, 400 become rows and
  // 600 go into "rest".
  std::partial_sort(
      largest.begin(), largest.begin() + static_cast<ptrdiff_t>(shown), largest.end(),
      [&](uint32_t a, uint32_t b) { return tree.nodes()[a].size > tree.nodes()[b].size; });
  json rows = json::array();
  int64_t restsize = 0, reststored = 0;
  for (size_t i = 0; i < largest.size(); ++i) {
    const tservenode& child = tree.nodes()[largest[i]];
    if (i < shown) {
      rows.push_back(row(tree, largest[i], false));
    } else if (!child.refusal) {
      restsize += child.size;
      reststored += child.stored;
    }
  }
  sendjson(
      answer,
      {{"node", row(tree, node, true)},
       {"trail", trail(tree, node)},
       {"rows", rows},
       {"rest", {{"count", largest.size() - shown}, {"size", restsize}, {"stored", reststored}}}});
}
