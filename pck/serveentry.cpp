// pck serve's answers with an entry's data: one entry (with ranges, read the way the mount reads)
// and a ZIP of the files of a folder or a search.
#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "pck/serveheaders.h"
#include "pck/servesite.h"
#include "pck/servetypes.h"
#include "pck/servezip.h"

using namespace pckx;

namespace {

constexpr size_t piecemost = 256 << 10; // bytes read for the server at once

// Where the first range of a Range header ("bytes=N-...") begins; 0 without one.
int64_t rangestart(const std::string& range) {
  std::string_view text = range;
  if (!text.starts_with("bytes=")) {
    return 0;
  }
  text.remove_prefix(6);
  int64_t start = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), start);
  return error == std::errc() ? start : 0;
}

void refuse(thttpanswer& answer, int status, const std::string& why) {
  answer.status = status;
  answer.type = "text/plain; charset=utf-8";
  answer.body = why + "\n";
}

std::string lastcomponent(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

void tservesite::entry(const thttprequest& request, thttpanswer& answer) const {
  const tserveroot* root = rootof(request, answer);
  uint32_t number = 0;
  if (!root || !nodeof(*root, request, number, answer)) {
    return;
  }
  const tservenode& node = root->tree->nodes()[number];
  if (node.isdir()) {
    refuse(answer, 404, "a folder has no data; download it as a ZIP");
    return;
  }
  const tentry& entry = root->archive->pck().entries()[static_cast<size_t>(node.index)];
  if (entry.size < 0) {
    refuse(answer, 422, negativesize);
    return;
  }
  // The first read is made now, so that damaged data are answered with their reason instead of
  // a connection that breaks off after the headers.
  int64_t start = std::min<int64_t>(rangestart(request.header("Range")), entry.size);
  std::vector<char> first(std::min<size_t>(piecemost, static_cast<size_t>(entry.size - start)));
  try {
    root->access->readat(entry.index, start, first.data(), first.size());
  } catch (const tpckerror& error) {
    refuse(answer, 422, error.reason());
    answer.headers.emplace_back("X-Pck-Error", error.reason());
    return;
  }
  answer.type = contenttypeof(node.local).type;
  entryheaders(answer, lastcomponent(node.local), request.param("download") == "1");
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  answer.length = entry.size;
  trandomaccess* access = root->access.get();
  int32_t index = entry.index;
  answer.piece = [access, index](int64_t offset, size_t count, const thttpsink& sink) {
    std::vector<char> buffer(std::min(count, piecemost));
    try {
      size_t got = access->readat(index, offset, buffer.data(), buffer.size());
      return got > 0 && sink(buffer.data(), got);
    } catch (const tpckerror&) {
      return false; // damaged further on: the answer breaks off there
    }
  };
}

void tservesite::check(const thttprequest& request, thttpanswer& answer) const {
  const tserveroot* root = rootof(request, answer);
  uint32_t number = 0;
  if (!root || !nodeof(*root, request, number, answer)) {
    return;
  }
  const tservenode& node = root->tree->nodes()[number];
  std::string reason;
  if (node.isdir()) {
    reason = "a folder";
  } else if (node.size < 0) {
    reason = negativesize;
  } else {
    // Read to the end as pck test reads, for the reason behind a preview that broke off.
    try {
      std::unique_ptr<tentryreader> reader = root->archive->pck().openentry(node.index);
      int64_t total = 0;
      while (size_t got = reader->discard(piecemost)) {
        total += static_cast<int64_t>(got);
      }
      if (total != node.size) {
        reason = "truncated";
      }
    } catch (const tpckerror& error) {
      reason = error.reason();
    }
  }
  answer.type = "application/json";
  answer.body = reason.empty()
                    ? R"({"reason":null})"
                    : nlohmann::json({{"reason", reason}})
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void tservesite::zip(const thttprequest& request, thttpanswer& answer) const {
  const tserveroot* root = rootof(request, answer);
  if (!root) {
    return;
  }
  const tservetree& tree = *root->tree;
  std::vector<uint32_t> files;
  std::string name;
  size_t cut = 0; // bytes of each path left out of its name in the ZIP
  if (request.param("q").empty()) {
    uint32_t number = 0;
    if (!nodeof(*root, request, number, answer)) {
      return;
    }
    files = tree.filesbelow(number);
    const tservenode& top = tree.nodes()[number];
    name = number == 0 ? lastcomponent(root->path) : std::string(top.name());
    cut = number == 0 ? 0 : top.local.size() - top.name().size(); // the folder's own name stays
  } else {
    std::string pattern = request.param("q");
    std::shared_ptr<const std::vector<uint32_t>> nodes =
        found(static_cast<size_t>(root - roots_.data()), pattern);
    // A folder that matches has selected its members too, as pck list's patterns do.
    for (uint32_t number : *nodes) {
      const tservenode& node = tree.nodes()[number];
      if (!node.isdir() && !node.refusal) {
        files.push_back(number);
      }
    }
    name = "search";
  }
  std::vector<tzipitem> items;
  items.reserve(files.size());
  for (uint32_t file : files) {
    const tservenode& node = tree.nodes()[file];
    items.push_back({std::string(node.local.substr(cut)), node.index});
  }
  if (std::optional<std::string> why = ziprefusal(root->archive->pck(), items)) {
    refuse(answer, 413, *why);
    return;
  }
  answer.type = "application/zip";
  entryheaders(answer, name + ".zip", true);
  const tpckarchive& archive = root->archive->pck();
  std::string path = root->archive->path();
  answer.stream = [&archive, path, items = std::move(items)](const thttpsink& sink) {
    return writezip(archive, path, items, sink);
  };
}
