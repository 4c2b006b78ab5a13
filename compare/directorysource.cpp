// A directory tree as a source: the walk of pck diff and pck hash over files on disk.
#include <algorithm>

#include "compare/source.h"
#include "extraction/pathrules.h"
#include "platform/filetree.h"

using namespace pckx;

namespace {

class tdirectorysource : public tsource {
public:
  explicit tdirectorysource(const std::string& root) : root_(root) {
    std::vector<std::string> names;
    if (tsyserror error = listdirectory(root, names)) {
      throw tsourceerror(error.text());
    }
    tfilestatus status;
    if (!filestatus(root, true, status)) {
      above_.push_back(status.identity);
    }
    walk("", names);
    std::stable_sort(items_.begin(), items_.end(),
                     [](const titem& a, const titem& b) { return a.orderkey() < b.orderkey(); });
  }

  void readahead(const std::vector<const titem*>&) override {}

  std::unique_ptr<tbytes> open(const titem& file) override {
    return openfilebytes(ondisk(file.path), file.size);
  }

  std::unique_ptr<tbytes> openstored(const titem&) override { return nullptr; }

private:
  std::string ondisk(const std::string& local) const {
    return root_.ends_with('/') ? root_ + local : root_ + "/" + local;
  }

  // Adds the members of the directory at local (names: what it holds), and those below them.
  void walk(const std::string& local, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      titem item;
      item.path = local.empty() ? name : local + "/" + name;
      tfilestatus status;
      tsyserror error = filestatus(ondisk(item.path), true, status);
      if (std::optional<tfailure> why = refusal("/" + item.path, item.path)) {
        item.refusal = failuretext(*why);
      } else if (error) {
        item.trouble = error.text();
      } else if (status.kind == tfilekind::directory) {
        item.directory = true;
        descend(item, status.identity);
      } else if (status.kind != tfilekind::regular) {
        item.refusal = "not a regular file";
      }
      if (!item.directory) {
        item.size = item.stored = status.size;
        item.method = "file";
      }
      items_.push_back(std::move(item));
    }
  }

  // Walks a directory unless it holds itself (a link back up the tree).
  void descend(titem& item, const tfileidentity& identity) {
    if (std::find(above_.begin(), above_.end(), identity) != above_.end()) {
      item.refusal = "a link to a directory above it";
      return;
    }
    std::vector<std::string> names;
    if (tsyserror error = listdirectory(ondisk(item.path), names)) {
      item.trouble = error.text();
      return;
    }
    std::string local = item.path;
    above_.push_back(identity);
    walk(local, names);
    above_.pop_back();
  }

  std::string root_;
  std::vector<tfileidentity> above_;
};

} // namespace

std::unique_ptr<tsource> directorysource(const std::string& root) {
  return std::make_unique<tdirectorysource>(root);
}
