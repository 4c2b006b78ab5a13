// Reading an archive through a Python object, and the random access of the archive object.
#include "python/pystream.h"

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace py = pybind11;

namespace pckxpython {

namespace {

// Whether Python objects may still be touched: not while the interpreter ends.
bool pythonalive() {
  return Py_IsInitialized() != 0 && _Py_IsFinalizing() == 0;
}

class tpythonstream : public pckx::tstream {
public:
  tpythonstream(py::object read, int64_t size, std::string name)
      : read_(std::move(read)), size_(size), name_(std::move(name)) {}

  ~tpythonstream() override {
    if (!pythonalive()) {
      read_.release(); // left to the ending interpreter
      return;
    }
    py::gil_scoped_acquire taken;
    read_ = py::object();
  }

  int32_t Read(void* buffer, int32_t count) override {
    std::lock_guard lock(mutex_);
    if (count <= 0 || position_ >= size_) {
      return 0;
    }
    int64_t offset = position_ - bufferstart_;
    if (offset < 0 || offset + count > static_cast<int64_t>(buffer_.size())) {
      // The table is read in small pieces from its start: a block at a time, each a sixteenth
      // of what lies before it, so that a table costs few requests and little more than itself.
      int64_t block = std::clamp<int64_t>(position_ / 16, minblock, maxblock);
      int64_t wanted = std::min(std::max<int64_t>(count, block), size_ - position_);
      buffer_ = fetch(position_, wanted);
      bufferstart_ = position_;
      offset = 0;
    }
    auto got = static_cast<int32_t>(
        std::min<int64_t>(count, static_cast<int64_t>(buffer_.size()) - offset));
    std::memcpy(buffer, buffer_.data() + offset, static_cast<size_t>(got));
    position_ += got;
    return got;
  }

  int32_t Seek(int32_t offset, uint16_t origin) override {
    std::lock_guard lock(mutex_);
    int64_t base = origin == pckx::seekfromcurrent ? position_
                   : origin == pckx::seekfromend   ? size_
                                                   : 0;
    position_ = std::max<int64_t>(base + offset, 0);
    return static_cast<int32_t>(std::min<int64_t>(position_, INT32_MAX));
  }

  int32_t readat(int64_t position, void* buffer, int32_t count) override {
    if (count <= 0 || position < 0 || position >= size_) {
      return 0;
    }
    int64_t wanted = std::min<int64_t>(count, size_ - position);
    auto* out = static_cast<unsigned char*>(buffer);
    {
      // Bytes that the last block of the table's reading holds (the first entries after it).
      std::lock_guard lock(mutex_);
      int64_t offset = position - bufferstart_;
      if (offset >= 0 && offset + wanted <= static_cast<int64_t>(buffer_.size())) {
        std::memcpy(out, buffer_.data() + offset, static_cast<size_t>(wanted));
        return static_cast<int32_t>(wanted);
      }
    }
    int64_t done = 0;
    int64_t block = 0;
    {
      std::lock_guard lock(aheadmutex_);
      done = copyahead(position, out, wanted);
      if (done == wanted) {
        return static_cast<int32_t>(wanted);
      }
      block = aheadblock(position + done, wanted - done);
    }
    // Fetched without the lock: the source takes the GIL, which a thread waiting for the lock
    // may hold. Two threads that fetch at once only fetch twice.
    int64_t at = position + done;
    std::string data = fetch(at, block);
    std::memcpy(out + done, data.data(), static_cast<size_t>(wanted - done));
    std::lock_guard lock(aheadmutex_);
    bool continues = at == aheadstart_ + static_cast<int64_t>(ahead_.size());
    runbytes_ = continues ? runbytes_ + static_cast<int64_t>(ahead_.size()) : 0;
    ahead_ = std::move(data);
    aheadstart_ = at;
    return static_cast<int32_t>(wanted);
  }

private:
  static constexpr int64_t minblock = int64_t{16} << 10;
  static constexpr int64_t maxblock = int64_t{4} << 20;

  // Copies what the block read ahead holds of count bytes at position; the bytes copied.
  int64_t copyahead(int64_t position, unsigned char* out, int64_t count) const {
    int64_t offset = position - aheadstart_;
    if (offset < 0 || offset >= static_cast<int64_t>(ahead_.size())) {
      return 0;
    }
    int64_t got = std::min<int64_t>(count, static_cast<int64_t>(ahead_.size()) - offset);
    std::memcpy(out, ahead_.data() + offset, static_cast<size_t>(got));
    return got;
  }

  // The bytes to fetch for count bytes at position. A read that goes on where the block read
  // ahead ends (an entry inflated from its start, a span after the one before) fetches more
  // than asked: a sixteenth of the run read so far, up to maxblock, so that a long entry costs
  // few requests and at most a sixteenth more than it holds; any other read fetches what it
  // asks.
  int64_t aheadblock(int64_t position, int64_t count) const {
    int64_t block = count;
    if (position == aheadstart_ + static_cast<int64_t>(ahead_.size())) {
      int64_t run = runbytes_ + static_cast<int64_t>(ahead_.size());
      block = std::max(count, std::min(run / 16, maxblock));
    }
    return std::min(block, size_ - position);
  }

  // count bytes at position, exactly: a source that gives other than it was asked fails, naming
  // the archive.
  std::string fetch(int64_t position, int64_t count) {
    py::gil_scoped_acquire taken;
    try {
      py::object got = read_(position, count);
      std::string data = got.cast<py::bytes>();
      if (static_cast<int64_t>(data.size()) != count) {
        fail("asked for " + std::to_string(count) + " bytes at " + std::to_string(position) +
             ", got " + std::to_string(data.size()));
      }
      return data;
    } catch (py::error_already_set& error) {
      fail(error.what()); // error is dropped on the way out, with the GIL still taken
    } catch (const py::cast_error&) {
      fail("the reading function gave no bytes");
    }
    return {};
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw pckx::EInOutError(pckx::ioerrorof(pckx::tsyserror::of(pckx::tsyskind::io)),
                            name_ + ": " + why);
  }

  py::object read_;
  const int64_t size_;
  const std::string name_;
  std::mutex mutex_; // the position and the block read ahead
  int64_t position_ = 0;
  std::string buffer_;
  int64_t bufferstart_ = 0;
  std::mutex aheadmutex_; // the block that positional reads read ahead
  std::string ahead_;
  int64_t aheadstart_ = -1;
  int64_t runbytes_ = 0; // bytes read in order before ahead_
};

} // namespace

std::unique_ptr<pckx::tstream> pythonstream(py::object read, int64_t size, std::string name) {
  return std::make_unique<tpythonstream>(std::move(read), size, std::move(name));
}

tpyarchive::~tpyarchive() {
  // The random access ends its read-ahead thread, which may wait for the GIL to read.
  if (random_ && PyGILState_Check()) {
    py::gil_scoped_release released;
    random_.reset();
  }
}

size_t tpyarchive::readat(int32_t index, int64_t offset, void* buffer, size_t count) {
  pckx::trandomaccess* random = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!random_) {
      random_ = std::make_unique<pckx::trandomaccess>(*archive);
    }
    random = random_.get();
  }
  return random->readat(index, offset, buffer, count);
}

} // namespace pckxpython
