/*
 * Builds a new archive from entries of mixed sources. checkandrewrite gathers the refusals first
 * and writes only when there are none; rewritearchive then hands tcarrycontent to the writer, for
 * which open gives an entry as a stream and copy puts its stored bytes straight into the target.
 * Copying is offered only after the opened callback has set that target. The old archive is one
 * shared file, opened on first use and dropped by release. Entries must be sorted by name and
 * outlive the content, which holds them by reference.
 */
#include "pck/carry.h"

#include <algorithm>

#include "creation/checks.h"
#include "pck/diagnostics.h"
#include "pck/writing.h"
#include "platform/atomicfile.h"
#include "platform/inputfile.h"

using namespace pckx;

namespace {

// The stored bytes of one entry: a window of the old archive file.
class tstoredwindow : public tstream {
public:
  tstoredwindow(std::shared_ptr<tinputfile> file, int64_t offset, int64_t size)
      : file_(std::move(file)), offset_(offset), size_(size) {}
  int32_t Read(void* buffer, int32_t count) override {
    int32_t got = readat(position_, buffer, count);
    position_ += got;
    return got;
  }
  int32_t Seek(int32_t offset, uint16_t origin) override {
    int64_t base = origin == seekfrombeginning ? 0 : origin == seekfromcurrent ? position_ : size_;
    // Clamped, so a seek past either end stops at it: in a window of 100 bytes, 30 back from the
    // end gives 70, and 130 back gives 0.
    position_ = std::clamp<int64_t>(base + offset, 0, size_);
    return static_cast<int32_t>(position_);
  }
  int32_t readat(int64_t position, void* buffer, int32_t count) override {
    if (position < 0 || position >= size_) {
      return 0;
    }
    // Cut at the window's end, or the read would run on into whatever follows in the file. With
    // size 100, position 90 and count 64, only 10 bytes are asked for. The minimum is taken in 64
    // bits and is at most count, so it fits the narrower type.
    int32_t wanted = static_cast<int32_t>(std::min<int64_t>(count, size_ - position));
    return file_->readat(offset_ + position, buffer, wanted);
  }

private:
  std::shared_ptr<tinputfile> file_;
  int64_t offset_;
  int64_t size_;
  int64_t position_ = 0;
};

// An entry's data read through the library's reader, at any position.
class treaderstream : public tstream {
public:
  treaderstream(std::unique_ptr<tentryreader> reader, std::string shown)
      : reader_(std::move(reader)), shown_(std::move(shown)) {}
  int32_t Read(void* buffer, int32_t count) override {
    return readat(reader_->tell(), buffer, count);
  }
  int32_t Seek(int32_t offset, uint16_t origin) override {
    int64_t base = origin == seekfrombeginning ? 0
                   : origin == seekfromcurrent ? reader_->tell()
                                               : reader_->size();
    return static_cast<int32_t>(reader_->seek(base + offset));
  }
  int32_t readat(int64_t position, void* buffer, int32_t count) override {
    try {
      return readthrough(position, buffer, count);
    } catch (const tpckerror& error) {
      // Named here: the writer hands on what a source raises without saying whose it was.
      throw tpckerror(error.kind(), shown_ + ": " + error.reason());
    }
  }

private:
  int32_t readthrough(int64_t position, void* buffer, int32_t count) {
    // A position the reader cannot reach reads as the end of the data, not as an error.
    if (reader_->seek(position) != position) {
      return 0;
    }
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    // One read may give fewer bytes than asked, so reading goes on until count is filled or the
    // data end; a short result then means the end.
    while (done < count) {
      size_t got = reader_->read(bytes + done, static_cast<size_t>(count - done));
      if (got == 0) {
        break;
      }
      done += static_cast<int32_t>(got);
    }
    return done;
  }

  std::unique_ptr<tentryreader> reader_;
  std::string shown_;
};

std::unique_ptr<tinputfile> openinput(const std::string& path) {
  tsyserror error;
  std::unique_ptr<tinputfile> file = tinputfile::open(path, error);
  if (!file) {
    throw esystemerror(path, error);
  }
  return file;
}

// Files of the new archive as create's checks and verification take them.
std::vector<tcreatefile> filesof(const std::vector<tcarryentry>& entries) {
  std::vector<tcreatefile> files;
  files.reserve(entries.size());
  for (const tcarryentry& entry : entries) {
    files.push_back({entry.write.name, entry.shown, entry.write.size});
  }
  return files;
}

// Names given more than once, and names that other names need as a directory.
void checktree(const std::vector<tcarryentry>& entries, const std::vector<tcreatefile>& files,
               std::vector<tcreaterefusal>& refusals) {
  const std::vector<std::string_view> directories = directoriesof(files);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].write.name;
    // Looking at the neighbours finds repeats only because entries are sorted by name. Both sides
    // are compared so that each holder of the name is refused, the first and the last too.
    if ((i > 0 && entries[i - 1].write.name == name) ||
        (i + 1 < entries.size() && entries[i + 1].write.name == name)) {
      refusals.push_back({entries[i].shown, "name held by more than one entry of the archive; "
                                            "delete it (every entry of the name goes) or "
                                            "update it from a file"});
    }
    if (std::binary_search(directories.begin(), directories.end(), std::string_view(name))) {
      refusals.push_back({entries[i].shown, "a file where other entries need a directory; "
                                            "delete one of them"});
    }
  }
}

} // namespace

std::unique_ptr<tstream> tcarrycontent::open(size_t index) {
  const tcarryentry& entry = entries_[index];
  switch (entry.source.kind) {
  case tcarrysource::disk:
    return openinput(entry.source.path);
  case tcarrysource::carried:
    // The window shares the old file's handle, so it stays readable even after release has dropped
    // the content's own reference.
    return std::make_unique<tstoredwindow>(oldfile(), entry.source.offset,
                                           entry.write.carried.storedsize);
  case tcarrysource::spooled:
    return std::make_unique<tstoredwindow>(openinput(entry.source.path), entry.source.offset,
                                           entry.write.sourcesize());
  case tcarrysource::reencoded:
    return std::make_unique<treaderstream>(old_->openentry(entry.source.index), entry.shown);
  case tcarrysource::stream:
    break;
  }
  // Needs streams_ set; a content made without it must hold no entry of this kind.
  return streams_->open(entry);
}

bool tcarrycontent::copies(size_t index) {
  // Disk files and reencoded entries go through open instead. Without a target there is nowhere to
  // copy to, so the answer is no for every kind.
  const tcarrysource::tkind kind = entries_[index].source.kind;
  return target_ && (kind == tcarrysource::carried || kind == tcarrysource::spooled ||
                     kind == tcarrysource::stream);
}

// True when after's bytes begin exactly where before's end in the same file, so that the two form
// one unbroken range: offset 100 with 50 bytes is followed by offset 150, not 151.
bool tcarrycontent::copyfollows(size_t before, size_t after) {
  const tcarrysource& first = entries_[before].source;
  const tcarrysource& second = entries_[after].source;
  // A stream's offset names its member, not a place in a file.
  return first.kind == second.kind && first.kind != tcarrysource::stream &&
         first.path == second.path &&
         first.offset + entries_[before].write.sourcesize() == second.offset;
}

// start counts within the entry, so the entry's own offset is added for a file source; a stream
// already begins at the entry and takes start as it is.
int64_t tcarrycontent::copy(size_t index, int64_t start, int64_t count, int64_t position) {
  const tcarryentry& entry = entries_[index];
  if (entry.source.kind == tcarrysource::stream) {
    return copystream(entry, start, count, position);
  }
  std::shared_ptr<tinputfile> file =
      entry.source.kind == tcarrysource::carried ? oldfile() : openinput(entry.source.path);
  return target_->copyfrom(*file, entry.source.offset + start, count, position);
}

// Read on this thread through one buffer and written straight on: for bytes that are only
// copied, handing them through the compressing threads costs more than it gives.
int64_t tcarrycontent::copystream(const tcarryentry& entry, int64_t start, int64_t count,
                                  int64_t position) {
  std::unique_ptr<tstream> source = streams_->open(entry);
  buffer_.resize(copybuffersize);
  int64_t done = 0;
  while (done < count) {
    auto wanted = static_cast<int32_t>(std::min<int64_t>(count - done, copybuffersize));
    int32_t got = source->readat(start + done, buffer_.data(), wanted);
    // A source that ends early leaves done below count, and the caller learns of it by the result.
    if (got <= 0) {
      break;
    }
    target_->writeat(position + done, buffer_.data(), static_cast<size_t>(got));
    done += got;
  }
  return done;
}

std::shared_ptr<tinputfile> tcarrycontent::oldfile() {
  // The lock makes the first caller open the file and the others share it. A failed open throws
  // and leaves oldfile_ empty, so the next call tries again.
  std::lock_guard lock(mutex_);
  if (!oldfile_) {
    oldfile_ = openinput(oldpath_);
  }
  return oldfile_;
}

std::string carryrefusal(const tentry& entry, int64_t archivesize) {
  if (entry.size < 0 || entry.storedsize < 0) {
    return "negative size in the table; it cannot be carried over: delete it or update it "
           "from a file";
  }
  // Entries without stored bytes pass whatever their offset, since there is nothing to read for
  // them. The sum is made in 64 bits: offset 2147483000 with 1000 stored bytes ends at 2147484000,
  // which a signed 32-bit number cannot hold.
  if (entry.storedsize > 0 &&
      (entry.offset < 0 || int64_t(entry.offset) + entry.storedsize > archivesize)) {
    return "its stored bytes lie beyond the end of the archive (truncated); it cannot be "
           "carried over: delete it or update it from a file";
  }
  return "";
}

std::vector<tcreaterefusal> checkcarried(const std::vector<tcarryentry>& entries,
                                         const tpckwriteoptions& options) {
  std::vector<tpckwriteentry> writes;
  writes.reserve(entries.size());
  for (const tcarryentry& entry : entries) {
    writes.push_back(entry.write);
  }
  const std::vector<tcreatefile> files = filesof(entries);
  std::vector<tcreaterefusal> refusals = checkfiles(files, ".", writes, options);
  checktree(entries, files, refusals);
  return refusals;
}

int refusewrite(std::vector<tcreaterefusal> refusals, const std::string& archive) {
  // Stable, so that several reasons for one path stay in the order they were found.
  std::stable_sort(
      refusals.begin(), refusals.end(),
      [](const tcreaterefusal& a, const tcreaterefusal& b) { return a.path < b.path; });
  for (const tcreaterefusal& refusal : refusals) {
    diagnose(shownname(refusal.path), refusal.reason);
  }
  diagnose(shownname(archive), "not written: " + std::to_string(refusals.size()) +
                                   (refusals.size() == 1 ? " path stands" : " paths stand") +
                                   " in the way");
  return 2;
}

int rewritearchive(const std::vector<tcarryentry>& entries, tcarrycontent& content,
                   const trewriteoptions& options) {
  std::vector<tpckwriteentry> writes;
  writes.reserve(entries.size());
  for (const tcarryentry& entry : entries) {
    writes.push_back(entry.write);
  }
  twriting how;
  how.archive = options.archive;
  how.write = options.write;
  how.quiet = options.quiet;
  how.opened = [&content](tatomicfile& file) { content.copyinto(&file); };
  // The content's hold on the old archive goes first, then the caller's, so that neither is left
  // once this has run.
  how.release = [&content, &options] {
    content.release();
    if (options.release) {
      options.release();
    }
  };
  return writeverified(writes, content, filesof(entries), how);
}

int checkandrewrite(const std::vector<tcarryentry>& entries, std::vector<tcreaterefusal> refusals,
                    const trewriteoptions& options, const tpckarchive* old) {
  // Added to the refusals found before, so that one run names everything in the way instead of
  // stopping at the first.
  for (tcreaterefusal& refusal : checkcarried(entries, options.write)) {
    refusals.push_back(std::move(refusal));
  }
  if (!refusals.empty()) {
    return refusewrite(std::move(refusals), options.archive);
  }
  // Made only after the checks, and without streams: entries of the stream kind cannot come this
  // way.
  tcarrycontent content(entries, options.archive, old);
  return rewritearchive(entries, content, options);
}
