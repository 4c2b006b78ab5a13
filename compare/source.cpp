/*
 * Presents an archive's entries as a list of paths with byte readers, and opens plain files
 * through the same kind of reader. The list is built once, in the order that extractionorder
 * gives; a caller then asks for an item's facts and reads either its contents, through the
 * archive's entry readers, or its stored bytes, through a range of the archive file or a map of
 * it. A tpckerror or esystemerror met while reading goes on to the caller as tsourceerror. A call
 * of readahead switches the later calls of open to a reader made for the announced order.
 */
#include "compare/source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "extraction/entryreading.h"
#include "extraction/placement.h"
#include "platform/filetree.h"
#include "platform/inputfile.h"
#include "platform/mappedfile.h"

using namespace pckx;

namespace {

// The bytes compared in a map between two releases of all its pages: the pages of a file stored
// out of order stay mapped as well as those of the files around the position, and a release is
// a call to the system (which lets the other thread fault back in what it was comparing).
constexpr int64_t releasestep = 1 << 20;

// The bytes of a block of kept text: many paths to one allocation.
constexpr size_t keptblock = 1 << 20;

} // namespace

bool extractionbefore(std::string_view x, bool xdirectory, std::string_view y, bool ydirectory) {
  // The shared length decides most pairs; only when it is equal do the ends of the paths matter.
  const size_t common = std::min(x.size(), y.size());
  const int order = x.compare(0, common, y.substr(0, common));
  if (order != 0) {
    return order < 0;
  }
  // One path begins the other: what follows the shorter is its "/" or nothing.
  auto next = [](std::string_view path, bool directory, size_t at) -> int {
    if (at < path.size()) {
      return static_cast<unsigned char>(path[at]);
    }
    // The added "/" counts for one position only, and past it the path has ended with -1, which
    // sorts before every byte. Directory "a" against file "a.b" compares "/" (47) with "." (46),
    // so "a.b" comes first; against "a/b" both give "/", then -1 stands against "b", so the
    // directory comes first.
    return at == path.size() && directory ? '/' : -1;
  };
  for (size_t at = common;; ++at) {
    const int cx = next(x, xdirectory, at), cy = next(y, ydirectory, at);
    // Two ended paths give -1 on both sides and so false, as a strict order needs for equal items;
    // without this test the loop would not end for them.
    if (cx != cy || cx < 0) {
      return cx < cy;
    }
  }
}

std::string_view tsource::keep(std::string_view text) {
  // The extra byte is for the '\0'. left_ starts at 0, so the first call makes a block; later,
  // what remains of a block too small for the text is given up. A text longer than keptblock gets
  // a block of just its size. Growing blocks_ moves the pointers and not the characters, so views
  // handed out before stay valid.
  if (text.size() + 1 > left_) {
    const size_t size = std::max(keptblock, text.size() + 1);
    blocks_.push_back(std::make_unique<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(free_, text.data(), text.size());
  free_[text.size()] = '\0';
  std::string_view kept(free_, text.size());
  free_ += text.size() + 1;
  left_ -= text.size() + 1;
  return kept;
}

std::unique_ptr<tstoredmap> tstoredmap::map(const tfilehandle& file) {
  std::unique_ptr<tmappedpiece> piece = tmappedpiece::map(file, 0, INT64_MAX);
  // The constructor is private, which std::make_unique could not call.
  return piece ? std::unique_ptr<tstoredmap>(new tstoredmap(std::move(piece))) : nullptr;
}

tstoredmap::tstoredmap(std::unique_ptr<tmappedpiece> piece) : piece_(std::move(piece)) {}

tstoredmap::~tstoredmap() = default;

const unsigned char* tstoredmap::at(int64_t offset, int64_t size) const {
  const int64_t end = piece_->start() + piece_->size();
  // Comparing size with end - offset, after offset is known to lie within the map, avoids the
  // overflow that offset + size could have. With an end of 1000, offset 900 and size 100 pass,
  // while size 101 gives nullptr.
  return offset >= 0 && size >= 0 && offset <= end && size <= end - offset ? piece_->at(offset)
                                                                           : nullptr;
}

void tstoredmap::compared(int64_t count) const {
  const int64_t before = sincerelease_.fetch_add(count, std::memory_order_relaxed);
  // fetch_add returns the sum before this addition, so threads that add at the same time see
  // different sums, and the one that carries it across releasestep makes the call. From 900000,
  // adding 200000 gives 1100000, past 1048576.
  if (before < releasestep && before + count >= releasestep) {
    sincerelease_.fetch_sub(before + count, std::memory_order_relaxed);
    piece_->release(piece_->start(), piece_->size());
  }
}

namespace {

// An entry's bytes through the library's reader.
class tentrybytes : public tbytes {
public:
  tentrybytes(std::unique_ptr<tentryreader> reader, int64_t size)
      : reader_(std::move(reader)), size_(size) {}
  size_t read(void* buffer, size_t count) override {
    size_t got = 0;
    try {
      got = reader_->read(buffer, count);
    } catch (const tpckerror& error) {
      throw tsourceerror(error.reason());
    }
    done_ += static_cast<int64_t>(got);
    // An empty read before size_ bytes were delivered means that the data ended early. A caller
    // must therefore ask for at least one byte, as a read of none would look the same.
    if (got == 0 && done_ < size_) {
      throw tsourceerror("truncated");
    }
    return got;
  }
  bool lend(size_t count, tlent& lent) override {
    try {
      if (!reader_->lend(count, lent)) {
        return false;
      }
    } catch (const tpckerror& error) {
      throw tsourceerror(error.reason());
    }
    // Lent bytes count like read ones; otherwise a file partly lent would seem truncated at its
    // end.
    done_ += static_cast<int64_t>(lent.count);
    return true;
  }

private:
  std::unique_ptr<tentryreader> reader_;
  int64_t size_;
  int64_t done_ = 0;
};

// A range of a file, read front to back; short when the file is.
class trangebytes : public tbytes {
public:
  trangebytes(std::shared_ptr<tinputfile> file, int64_t start, int64_t count)
      : file_(std::move(file)), position_(start), left_(count) {}
  size_t read(void* buffer, size_t count) override {
    // The limit of 1 << 30 keeps the value within int32_t. At the end of the range left_ is 0, so
    // want is 0 and the read returns 0 without touching the file.
    auto want = static_cast<int32_t>(
        std::min<int64_t>({left_, static_cast<int64_t>(count), int64_t{1} << 30}));
    int32_t got = 0;
    try {
      got = want > 0 ? file_->readat(position_, buffer, want) : 0;
    } catch (const esystemerror& error) {
      throw tsourceerror("read: " + error.error().text());
    }
    // With 10 bytes left and a buffer of 4096, want is 10; if the file yields only 6, the read
    // raises instead of passing them on.
    if (got < want) {
      throw tsourceerror("truncated");
    }
    position_ += got;
    left_ -= got;
    return static_cast<size_t>(got);
  }

private:
  std::shared_ptr<tinputfile> file_;
  int64_t position_, left_;
};

class tarchivesource : public tsource {
public:
  tarchivesource(const tpckarchive& archive, const std::string& path) : archive_(archive) {
    const std::vector<tplaced> order = extractionorder(archive);
    items_.reserve(order.size());
    for (const tplaced& place : order) {
      titem item;
      item.path = place.local; // into the table's names, which the archive keeps
      item.directory = place.isdir();
      item.index = place.index;
      item.note = place.refusal; // a fixed text, or the entry's own
      items_.push_back(item);
    }
    tsyserror error;
    // A file that cannot be opened raises nothing here: file_ stays null, openstored then returns
    // nullptr and storedat false, while open still reads the contents through archive_.
    if (!path.empty() && path != "-") {
      file_ = tinputfile::open(path, error);
    }
    if (file_) {
      mapped_ = tstoredmap::map(file_->handle());
    }
  }

  tfacts facts(const titem& item) const override {
    // A directory gets the default facts, and its index is not used to look up an entry.
    if (item.directory) {
      return {};
    }
    const tentry& entry = archive_.entries()[static_cast<size_t>(item.index)];
    return {entry.size, entry.storedsize, methodname(entry.method)};
  }

  void readahead(const std::vector<const titem*>& files) override {
    std::vector<int32_t> order;
    for (const titem* file : files) {
      order.push_back(file->index);
    }
    // Ends the former reading before the new one is built; assignment alone would build the new
    // one first and have both alive for a moment.
    reading_.reset();
    reading_ = std::make_unique<tentryreading>(archive_, std::move(order));
  }

  std::unique_ptr<tbytes> open(const titem& file) override {
    std::unique_ptr<tentryreader> reader;
    // The two ways report failure differently, reading_ by a null reader with a reason and
    // archive_ by raising; callers see tsourceerror from both.
    if (reading_) {
      std::string reason;
      reader = reading_->open(file.index, reason);
      if (!reader) {
        throw tsourceerror(reason);
      }
    } else {
      try {
        reader = archive_.openentry(file.index);
      } catch (const tpckerror& error) {
        throw tsourceerror(error.reason());
      }
    }
    return std::make_unique<tentrybytes>(std::move(reader), facts(file).size);
  }

  std::unique_ptr<tbytes> openstored(const titem& file) override {
    if (!file_ || file.directory) {
      return nullptr;
    }
    const tentry& entry = archive_.entries()[static_cast<size_t>(file.index)];
    return std::make_unique<trangebytes>(file_, entry.offset, entry.storedsize);
  }

  bool storedat(const titem& file, tstoredrange& range) const override {
    if (!mapped_ || file.directory) {
      return false;
    }
    const tentry& entry = archive_.entries()[static_cast<size_t>(file.index)];
    // The range points into mapped_, so it must not be used after the source is gone. Its bounds
    // are not checked here but in tstoredmap::at.
    range = {mapped_.get(), entry.offset, entry.storedsize};
    return true;
  }

private:
  const tpckarchive& archive_;
  std::shared_ptr<tinputfile> file_;
  std::unique_ptr<tstoredmap> mapped_; // file_ mapped, when it can be
  std::unique_ptr<tentryreading> reading_;
};

} // namespace

std::unique_ptr<tsource> archivesource(const tpckarchive& archive, const std::string& path) {
  return std::make_unique<tarchivesource>(archive, path);
}

std::unique_ptr<tbytes> openfilebytes(const std::string& path, int64_t size) {
  tsyserror error;
  std::shared_ptr<tinputfile> file = tinputfile::open(path, error);
  if (!file) {
    throw tsourceerror("open: " + error.text());
  }
  // A file shorter than size is noticed only by the read that reaches its end; bytes past size are
  // never read.
  return std::make_unique<trangebytes>(std::move(file), 0, size);
}
