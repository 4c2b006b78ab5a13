#include "tests/support/memoryoutput.h"

#include <algorithm>

#include "platform/exceptions.h"

using namespace pckx;

// A file of tmemoryoutput: bytes committed are held until flushed, as the disk's buffer holds
// them, and then reach the file as far as the output has room.
class tmemoryfile : public toutputfilebase {
public:
  tmemoryfile(tmemoryoutput& output, std::string& data)
      : output_(output), data_(data), buffer_(output.bufferbytes_) {}
  char* room(size_t count) override {
    if (held_ + count > buffer_.size()) {
      flush();
    }
    return buffer_.data() + held_;
  }
  void commit(size_t count) override { held_ += count; }
  void flush() override {
    std::lock_guard lock(output_.mutex_);
    size_t held = held_;
    held_ = 0;
    size_t fits = output_.room ? std::min(held, *output_.room - output_.used_) : held;
    data_.append(buffer_.data(), fits);
    output_.used_ += fits;
    if (fits < held) {
      throw EInOutError(ioerrordiskfull);
    }
  }
  void close() override { flush(); }

private:
  tmemoryoutput& output_;
  std::string& data_;
  std::vector<char> buffer_;
  size_t held_ = 0;
};

void tmemoryoutput::makedirectory(const std::string& local) {
  std::lock_guard lock(mutex_);
  if (!files.count(local) && directories.insert(local).second) {
    made.push_back(local + "/");
  }
}

std::unique_ptr<toutputfilebase> tmemoryoutput::createfile(const std::string& local) {
  std::lock_guard lock(mutex_);
  if (auto fails = createfails.find(local); fails != createfails.end()) {
    throw EInOutError(fails->second);
  }
  made.push_back(local);
  std::string& data = files[local];
  data.clear();
  return std::make_unique<tmemoryfile>(*this, data);
}

bool tmemoryoutput::exists(const std::string& local) {
  std::lock_guard lock(mutex_);
  return files.count(local) || directories.count(local);
}

std::unique_ptr<toutputfilebase> tmemoryoutput::createahead(const std::string& local,
                                                            std::span<char>, bool&) {
  std::lock_guard lock(mutex_);
  if (files.count(local) || directories.count(local) || createfails.count(local)) {
    return nullptr;
  }
  made.push_back(local);
  return std::make_unique<tmemoryfile>(*this, files[local]);
}

void tmemoryoutput::removeahead(const std::string& local) {
  std::lock_guard lock(mutex_);
  used_ -= files[local].size();
  files.erase(local);
  unmade(local);
}

bool tmemoryoutput::makeahead(const std::string& local) {
  std::lock_guard lock(mutex_);
  if (files.count(local) || !directories.insert(local).second) {
    return false;
  }
  made.push_back(local + "/");
  return true;
}

void tmemoryoutput::removeaheaddirectory(const std::string& local) {
  std::lock_guard lock(mutex_);
  directories.erase(local);
  unmade(local + "/");
}

void tmemoryoutput::unmade(const std::string& path) {
  made.erase(std::find(made.begin(), made.end(), path));
}

std::vector<std::string> tmemoryoutput::tree() const {
  std::vector<std::string> paths;
  for (const auto& [path, data] : files) {
    paths.push_back(path);
  }
  for (const std::string& path : directories) {
    paths.push_back(path + "/");
  }
  // Sorted with the slashes in place: "a.txt" comes before "a/", though "a" would precede it.
  std::sort(paths.begin(), paths.end());
  return paths;
}
