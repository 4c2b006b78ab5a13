#include "extraction/safeoutput.h"

#include <span>

#include "platform/beneath.h"
#include "platform/exceptions.h"
#include "platform/temporaries.h"

namespace pckx {

namespace {

// The temporary names of files being written: hidden, and short enough beside any name.
const char* const temporarystem = ".pck-";

const char* kindtext(tfilekind kind) {
  switch (kind) {
  case tfilekind::symlink:
    return "a symbolic link";
  case tfilekind::regular:
    return "a file";
  case tfilekind::fifo:
    return "a FIFO";
  case tfilekind::socket:
    return "a socket";
  case tfilekind::device:
    return "a device";
  default:
    return "a directory";
  }
}

// The file under its own name when that is free: made with O_EXCL, it replaces nothing and is
// removed again should it fail. Else under a temporary name, renamed into place when complete.
std::unique_ptr<ttemporaryfile> newfile(const tfilehandle& dir, const std::string& name,
                                        const std::string& local) {
  tsyserror err;
  std::unique_ptr<ttemporaryfile> file = ttemporaryfile::createnamed(dir, name, local, err);
  if (!file && err.kind() == tsyskind::exists) {
    file = ttemporaryfile::create(dir, temporarystem, local, err);
  }
  if (!file) {
    throw EInOutError("open", err, true);
  }
  return file;
}

} // namespace

// One file under its temporary name, renamed into place by close when it holds its whole entry.
class tsafefile final : public toutputfilebase {
public:
  tsafefile(tsafeoutput& output, tsafeoutput::tdirectory dir, std::string name, std::string local,
            std::span<char> buffer)
      : output_(output), dir_(std::move(dir)), name_(std::move(name)), local_(std::move(local)),
        temporary_(newfile(*dir_, name_, local_)), file_(std::move(temporary_->file()), buffer) {}

  char* room(size_t count) override { return file_.room(count); }
  void commit(size_t count) override {
    file_.commit(count);
    written_ += static_cast<int64_t>(count);
  }
  int64_t copyfrom(tentryreader& source, int64_t count) override {
    int64_t copied = source.copyto(file_, count);
    written_ += copied;
    return copied;
  }
  void expect(int64_t size) override { expected_ = size; }
  void flush() override { file_.flush(); }
  void close() override {
    file_.close();
    if (written_ < expected_) {
      temporary_->remove(); // the caller reports the entry as short
      return;
    }
    putinplace();
    if (output_.options_.written) {
      output_.options_.written(local_);
    }
  }

private:
  // A name that is free, or that must not be replaced, is never replaced; what stands there is
  // only looked at when it is in the way.
  void putinplace() {
    if (temporary_->name() == name_) {
      temporary_->keep();
      return;
    }
    tsyserror err = temporary_->renameto(name_, false);
    if (err.kind() == tsyskind::exists && !output_.options_.keepexisting) {
      tfilestatus there;
      if (!statat(*dir_, name_, there)) {
        if (there.kind == tfilekind::directory) {
          throw EInOutError(ioerroraccessdenied, "a directory stands there");
        }
        if (isreadopen(there.identity.device, there.identity.inode)) {
          throw EInOutError(ioerrorsharingviolation);
        }
      }
      err = temporary_->replace(name_);
    }
    if (err.kind() == tsyskind::exists) {
      throw EInOutError(ioerroraccessdenied, "kept: a file appeared there meanwhile");
    }
    if (err) {
      throw EInOutError("rename", err, true);
    }
  }

  tsafeoutput& output_;
  tsafeoutput::tdirectory dir_;
  std::string name_;
  std::string local_;
  std::unique_ptr<ttemporaryfile> temporary_;
  toutputfile file_;
  int64_t written_ = 0;
  int64_t expected_ = 0;
};

// A file made ahead under its own name: complete once closed, it is held by the output side,
// still temporary, until the run reaches it; dropped unclosed it goes at once.
class taheadfile final : public toutputfilebase {
public:
  taheadfile(tsafeoutput& output, tsafeoutput::tdirectory dir, std::string local,
             std::unique_ptr<ttemporaryfile> temporary, std::span<char> buffer)
      : output_(output), dir_(std::move(dir)), local_(std::move(local)),
        temporary_(std::move(temporary)), file_(std::move(temporary_->file()), buffer) {}

  char* room(size_t count) override { return file_.room(count); }
  void commit(size_t count) override { file_.commit(count); }
  void flush() override { file_.flush(); }
  void close() override {
    file_.close();
    output_.holdahead(local_, {std::move(dir_), std::move(temporary_), nullptr});
  }

private:
  tsafeoutput& output_;
  tsafeoutput::tdirectory dir_;
  std::string local_;
  std::unique_ptr<ttemporaryfile> temporary_;
  toutputfile file_;
};

tsafeoutput::tsafeoutput(const std::string& root, toptions options)
    : options_(std::move(options)), rootpath_(root.empty() ? "." : root) {
  if (tsyserror err = openroot(root, root_)) {
    throw EInOutError("open", err);
  }
}

tsyserror tsafeoutput::reach(const std::string& relative, tdirectory& dir) {
  if (last_ && relative == lastpath_) {
    dir = last_;
    return {};
  }
  tfilehandle opened;
  if (relative.empty()) {
    if (tsyserror err = root_.duplicate(opened)) {
      return err;
    }
  } else if (tsyserror err = openbeneath(root_, relative, opened)) {
    return err;
  }
  last_ = std::make_shared<tfilehandle>(std::move(opened));
  lastpath_ = relative;
  dir = last_;
  return {};
}

namespace {

// The parent of local ("" for the root) and its last component.
std::string splitlocal(const std::string& local, std::string& last) {
  size_t slash = local.rfind('/');
  last = slash == std::string::npos ? local : local.substr(slash + 1);
  return slash == std::string::npos ? "" : local.substr(0, slash);
}

} // namespace

tsafeoutput::tdirectory tsafeoutput::parentof(const std::string& local, std::string& last) {
  std::string parent = splitlocal(local, last);
  tdirectory dir;
  tsyserror err = reach(parent, dir);
  if (!err) {
    return dir;
  }
  std::string part;
  tfilekind kind;
  if ((err.kind() == tsyskind::symboliclink || err.kind() == tsyskind::notdirectory) &&
      blockedbeneath(root_, parent, part, kind)) {
    throw EInOutError(ioerrorinvalidfilename, std::string(kindtext(kind)) + " stands where a " +
                                                  "directory is needed: " + part);
  }
  throw EInOutError("open", err, true);
}

void tsafeoutput::makedirectory(const std::string& local) {
  std::string last;
  try {
    tdirectory dir = parentof(local, last);
    makedirectoryat(*dir, last);
  } catch (const EInOutError&) {
    // As the interface says: the files below it report what is in the way.
  }
}

std::unique_ptr<toutputfilebase> tsafeoutput::createfile(const std::string& local) {
  std::string last;
  tdirectory dir = parentof(local, last);
  if (!buffer_) {
    buffer_ = std::make_unique_for_overwrite<char[]>(outputbuffersize);
  }
  return std::make_unique<tsafefile>(*this, std::move(dir), last, local,
                                     std::span<char>(buffer_.get(), outputbuffersize));
}

bool tsafeoutput::exists(const std::string& local) {
  std::string last;
  tdirectory dir;
  try {
    dir = parentof(local, last);
  } catch (const EInOutError&) {
    return false; // nothing is there that could be kept; the entry fails on the way in
  }
  tfilestatus status;
  return !statat(*dir, last, status);
}

namespace {

// Directories held open for files made ahead at most: a few per thread, and few descriptors.
constexpr size_t aheadparents = 16;

} // namespace

tsafeoutput::tdirectory tsafeoutput::aheadparent(const std::string& relative) {
  {
    std::lock_guard lock(aheadmutex_);
    if (auto found = aheaddirs_.find(relative); found != aheaddirs_.end()) {
      return found->second;
    }
  }
  tfilehandle opened;
  if (relative.empty() ? root_.duplicate(opened) : openbeneath(root_, relative, opened)) {
    return nullptr;
  }
  auto dir = std::make_shared<tfilehandle>(std::move(opened));
  std::lock_guard lock(aheadmutex_);
  if (aheaddirs_.size() >= aheadparents) {
    aheaddirs_.clear();
  }
  aheaddirs_.emplace(relative, dir);
  return dir;
}

std::unique_ptr<toutputfilebase> tsafeoutput::createahead(const std::string& local,
                                                          std::span<char> buffer, bool& full) {
  std::string last;
  tdirectory dir = aheadparent(splitlocal(local, last));
  if (!dir) {
    return nullptr;
  }
  tsyserror err;
  // Shown as nothing: should a signal end the run, it was no file the run had reached.
  std::unique_ptr<ttemporaryfile> file = ttemporaryfile::createnamed(*dir, last, "", err);
  if (!file) {
    full = err.kind() == tsyskind::nospace;
    return nullptr;
  }
  return std::make_unique<taheadfile>(*this, std::move(dir), local, std::move(file), buffer);
}

void tsafeoutput::holdahead(const std::string& local, tmadeahead made) {
  std::lock_guard lock(aheadmutex_);
  madeahead_[local] = std::move(made);
}

tsafeoutput::tmadeahead tsafeoutput::takeahead(const std::string& local) {
  std::lock_guard lock(aheadmutex_);
  tmadeahead made;
  if (auto found = madeahead_.find(local); found != madeahead_.end()) {
    made = std::move(found->second);
    madeahead_.erase(found);
  }
  return made;
}

void tsafeoutput::removeahead(const std::string& local) {
  if (tmadeahead made = takeahead(local); made.file) {
    made.file->remove();
  }
}

bool tsafeoutput::makeahead(const std::string& local) {
  std::string last;
  tdirectory dir;
  try {
    dir = parentof(local, last);
  } catch (const EInOutError&) {
    return false;
  }
  tsyserror err;
  std::unique_ptr<ttemporarydirectory> made = ttemporarydirectory::create(*dir, last, err);
  if (!made) {
    return false;
  }
  holdahead(local, {std::move(dir), nullptr, std::move(made)});
  return true;
}

void tsafeoutput::removeaheaddirectory(const std::string& local) {
  if (tmadeahead made = takeahead(local); made.directory) {
    made.directory->remove();
  }
  // What was reached below it is gone; a directory made again later is another.
  std::lock_guard lock(aheadmutex_);
  aheaddirs_.clear();
  last_.reset();
}

void tsafeoutput::settleremovals() {
  // A file system may hand back the blocks of removed files only once it has committed the
  // removal; a disk that was full must have them back before the file that failed is retried.
  syncfilesystem(rootpath_);
}

void tsafeoutput::keepahead(const std::string& local) {
  tmadeahead made = takeahead(local);
  if (made.directory) {
    made.directory->keep();
  }
  if (made.file) {
    made.file->keep();
    if (options_.written) {
      options_.written(local);
    }
  }
}

} // namespace pckx
