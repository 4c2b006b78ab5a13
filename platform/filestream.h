// Files of the host system: the archive read stream, output files and directories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"

// A file descriptor that closes itself.
class tfiledescriptor {
public:
  tfiledescriptor() = default;
  explicit tfiledescriptor(int fd) : fd_(fd) {}
  tfiledescriptor(tfiledescriptor&& other) noexcept : fd_(other.release()) {}
  tfiledescriptor& operator=(tfiledescriptor&& other) noexcept;
  ~tfiledescriptor();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; the errno of a failed close, else 0.
  int close();

private:
  int fd_ = -1;
};

// An existing file opened for reading only. Read errors raise EInOutError.
class treadfilestream : public tstream {
public:
  // Opens name; nullptr when the file cannot be opened.
  static std::unique_ptr<treadfilestream> open(const std::string& name);
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int32_t readat(int64_t position, void* buffer, int32_t count) override;

private:
  explicit treadfilestream(tfiledescriptor fd) : fd_(std::move(fd)) {}
  tfiledescriptor fd_;
};

// A file created or truncated for reading and writing. Every failure raises EInOutError.
class toutputfile {
public:
  explicit toutputfile(const std::string& name);
  void write(const void* buffer, int32_t count);
  void close();

private:
  tfiledescriptor fd_;
};

// Creates a directory; false when that failed (also when it exists).
bool makedirectory(const std::string& name);
