// A directory tree as a source: the walk of pck diff and pck hash over files on disk.
#include <algorithm>

#include "compare/source.h"
#include "extraction/pathrules.h"
#include "platform/filetree.h"

using namespace pckx;

namespace {

// Walks the whole tree in the constructor and opens files by path later, when asked. A directory
// below the root that cannot be listed becomes an item with a note, while a failure to list the
// root throws.
class tdirectorysource : public tsource {
public:
  explicit tdirectorysource(const std::string& root) : root_(root) {
    std::vector<std::string> names;
    if (tsyserror error = listdirectory(root, names)) {
      throw tsourceerror(error.text());
    }
    tfilestatus status;
    if (!filestatus(root, true, status)) {
      // The root counts as a directory above everything in it, so a link back to it is noticed at
      // the first meeting.
      above_.push_back(status.identity);
    }
    walk("", names);
    // A directory's contents are added before the directory itself, so the items need sorting.
    // Each item's index moves with it and still finds its size.
    std::stable_sort(items_.begin(), items_.end(), [](const titem& a, const titem& b) {
      return extractionbefore(a.path, a.directory, b.path, b.directory);
    });
  }

  tfacts facts(const titem& item) const override {
    if (item.directory) {
      return {};
    }
    const int64_t size = sizes_[static_cast<size_t>(item.index)];
    // Nothing is packed here, so both sizes are the file's size as the walk found it.
    return {size, size, "file"};
  }

  void readahead(const std::vector<const titem*>&) override {}

  std::unique_ptr<tbytes> open(const titem& file) override {
    return openfilebytes(ondisk(std::string(file.path)), facts(file).size);
  }

  std::unique_ptr<tbytes> openstored(const titem&) override { return nullptr; }

private:
  std::string ondisk(const std::string& local) const {
    // A root of "/" gives "/etc" and not "//etc".
    return root_.ends_with('/') ? root_ + local : root_ + "/" + local;
  }

  // Adds the members of the directory at local (names: what it holds), and those below them.
  void walk(const std::string& local, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      titem item;
      const std::string path = local.empty() ? name : local + "/" + name;
      item.path = keep(path);
      tfilestatus status;
      tsyserror error = filestatus(ondisk(path), true, status);
      // The path rules come first: a refused directory is not descended into and stays an item not
      // marked as a directory, and a refusal hides a failed status.
      if (std::optional<tfailure> why = refusal("/" + path, path)) {
        item.note = failuretext(*why);
      } else if (error) {
        settrouble(item, error.text());
      } else if (status.kind == tfilekind::directory) {
        item.directory = true;
        descend(item, path, status.identity);
      } else if (status.kind != tfilekind::regular) {
        item.note = "not a regular file";
      }
      if (!item.directory) {
        // Each item not marked as a directory gets a slot, refused and unreadable ones too, so
        // that facts can index sizes_ for it.
        item.index = static_cast<int32_t>(sizes_.size());
        sizes_.push_back(status.size);
      }
      items_.push_back(std::move(item));
    }
  }

  // Walks the directory at local unless it holds itself (a link back up the tree).
  void descend(titem& item, const std::string& local, const tfileidentity& identity) {
    if (std::find(above_.begin(), above_.end(), identity) != above_.end()) {
      item.note = "a link to a directory above it";
      return;
    }
    std::vector<std::string> names;
    if (tsyserror error = listdirectory(ondisk(local), names)) {
      settrouble(item, error.text());
      return;
    }
    // above_ holds just the chain from the root down to here, hence the pop after the walk: a
    // directory reached through two separate branches is walked both times, and only a loop is
    // cut.
    above_.push_back(identity);
    walk(local, names);
    above_.pop_back();
  }

  void settrouble(titem& item, const std::string& why) {
    // The note takes its pointer from what keep returns, not from why, which is a temporary of the
    // caller.
    item.note = keep(why).data();
    item.troubled = true;
  }

  std::string root_;
  std::vector<tfileidentity> above_;
  std::vector<int64_t> sizes_; // of the files, by titem::index
};

} // namespace

std::unique_ptr<tsource> directorysource(const std::string& root) {
  return std::make_unique<tdirectorysource>(root);
}
