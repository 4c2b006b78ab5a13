/*
 * Walks an archive's directory tree recursively, hands each entry to a visitor, and supplies the
 * readers and the copy step for extracting a file. An opener turns a walked entry into a reader:
 * one wraps the file object the archive opens, the other looks up the index and takes a reader
 * from the prefetcher or the archive. extractfile joins these with an optional output and compares
 * the copied bytes with the listed size. An opener reports failure by a null reader and a text,
 * while errors during reading travel as exceptions.
 */
#include "extraction/walk.h"

#include <algorithm>
#include <climits>

#include "extraction/pathrules.h"
#include "platform/codepage.h"

namespace pckx {

namespace {

// A directory-access file read as a stream, one Read per read. It copies inside the system
// whatever its file can.
class tstreamreader final : public tentryreader {
public:
  explicit tstreamreader(std::unique_ptr<tdiraccessfilebase> file) : file_(std::move(file)) {}

  size_t read(void* buffer, size_t count) override {
    // Read takes a 32-bit count, so a larger request is cut to INT32_MAX and comes back short.
    int32_t got = file_->Read(buffer, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
    // A negative result becomes 0; cast directly to size_t it would look like a huge count.
    return static_cast<size_t>(std::max(got, 0));
  }
  int64_t seek(int64_t position) override {
    return file_->Seek(static_cast<int32_t>(std::clamp<int64_t>(position, 0, INT32_MAX)),
                       seekfrombeginning);
  }
  int64_t tell() const override { return file_->Seek(0, seekfromcurrent); }
  int64_t size() const override {
    // The size is found by seeking to the end, so the position is saved first and restored, or the
    // next read would start at the end.
    int32_t here = file_->Seek(0, seekfromcurrent);
    int32_t end = file_->Seek(0, seekfromend);
    file_->Seek(here, seekfrombeginning);
    return end;
  }
  const treadingplan& plan() const override { return plan_; }
  bool lend(size_t, tlent&) override { return false; }
  int64_t copyto(toutputfile& out, int64_t count) override {
    int64_t copied = file_->copyto(tell(), out, count);
    // copyto is given its start as an argument; this seek then puts the file behind the copied
    // bytes, so that a following read continues there.
    file_->Seek(static_cast<int32_t>(std::min<int64_t>(tell() + copied, INT32_MAX)),
                seekfrombeginning);
    return copied;
  }

private:
  std::unique_ptr<tdiraccessfilebase> file_;
  treadingplan plan_;
};

// A reader of the engine whose errors become the engine files' own (fixederror), with the
// message of damaged data on the console first.
class tfixedreader final : public tentryreader {
public:
  tfixedreader(std::unique_ptr<tentryreader> reader, console::tsink& console)
      : reader_(std::move(reader)), console_(console) {}

  size_t read(void* buffer, size_t count) override {
    return fixed([&] { return reader_->read(buffer, count); });
  }
  int64_t seek(int64_t position) override { return reader_->seek(position); }
  int64_t tell() const override { return reader_->tell(); }
  int64_t size() const override { return reader_->size(); }
  const treadingplan& plan() const override { return reader_->plan(); }
  bool lend(size_t count, tlent& lent) override {
    return fixed([&] { return reader_->lend(count, lent); });
  }
  size_t discard(size_t count) override {
    return fixed([&] { return reader_->discard(count); });
  }
  int64_t copyto(toutputfile& out, int64_t count) override { return reader_->copyto(out, count); }

private:
  // Translates tpckerror only; other exceptions pass through unchanged. raisefixed must not
  // return, as there is no value to give back after it.
  template <class F> auto fixed(F call) -> decltype(call()) {
    try {
      return call();
    } catch (const tpckerror& error) {
      raisefixed(error, console_);
    }
  }

  std::unique_ptr<tentryreader> reader_;
  console::tsink& console_;
};

} // namespace

void walkarchive(tdiraccessbase& archive, const std::u16string& path, twalkvisitor& visitor) {
  std::string parent = widetoansi(path);
  tdiraccessentry info;
  int32_t result = archive.findfirst(path, info);
  std::u16string childpath;
  while (result == 0) {
    // With the empty root path this gives "/name", so each child path begins with a slash.
    childpath = path + u"/" + info.name;
    std::string child = parent + "/" + widetoansi(info.name);
    std::string local = tolocalpath(child);
    // Holds only references to locals of this loop, and findnext overwrites info, so a visitor
    // must copy whatever it keeps beyond its call.
    twalkentry entry{info, childpath, child, local};
    if (std::optional<tfailure> why = refusal(child, local)) {
      visitor.refused(entry, *why);
    } else if (info.isdir) {
      visitor.directory(entry);
      // The nested call has its own info, so the search in this directory carries on where it was.
      walkarchive(archive, childpath, visitor);
    } else {
      visitor.file(entry);
    }
    result = archive.findnext(info);
  }
  // Reached also when findfirst found nothing.
  archive.findclose(info);
}

std::unique_ptr<tentryreader> tdiraccessopener::open(const twalkentry& entry,
                                                     const char*& failure) {
  std::unique_ptr<tdiraccessfilebase> file = archive_.openfile(entry.path);
  if (!file) {
    failure = openfailuretext(archive_.lasterror);
    return nullptr;
  }
  return std::make_unique<tstreamreader>(std::move(file));
}

std::unique_ptr<tentryreader> tarchiveopener::open(const twalkentry& entry, const char*& failure) {
  int32_t index = archive_.resolve(entry.path);
  if (index < 0) {
    failure = openfailuretext(archive_.lasterror);
    return nullptr;
  }
  // Stays true on the prefetcher's path, as only openreader is given the flag.
  bool started = true;
  std::unique_ptr<tentryreader> reader =
      ahead_ ? ahead_->openentry(index) : archive_.openreader(index, started);
  if (!started) {
    // Only recorded in the archive: the reader is handed out all the same and failure is left
    // untouched.
    archive_.lasterror = errorinitfailed;
  }
  return std::make_unique<tfixedreader>(std::move(reader), console_);
}

std::vector<int32_t> walkorder(const tdiraccessarchive& archive) {
  std::vector<int32_t> order;
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    // Empty slots and directories are left out, but the numbers kept are still indexes into
    // archive.entries.
    if (archive.entries[i] && !archive.entries[i]->isdir) {
      order.push_back(static_cast<int32_t>(i));
    }
  }
  return order;
}

const char* extractfile(tfileopener& opener, const twalkentry& entry, toutputside* output,
                        tcopyprogress* progress) {
  const char* failure = nullptr;
  std::unique_ptr<tentryreader> reader = opener.open(entry, failure);
  if (!reader) {
    return failure;
  }
  std::unique_ptr<toutputfilebase> out;
  if (output) {
    out = output->createfile(entry.local);
    // The output learns the listed size before the first byte is copied.
    out->expect(entry.info.size);
  }
  int64_t copied = copyentry(*reader, out.get(), progress);
  // Releases the reader while out still exists; at the end of the scope out, declared later, would
  // go first.
  reader.reset();
  // Only a shortfall fails: 90 bytes of a listed 100 are "truncated", more than 100 are accepted.
  return copied < entry.info.size ? failuretext(tfailure::truncated) : nullptr;
}

} // namespace pckx
