// The abstract byte stream and an in-memory stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pckx {

enum seekorigin : uint16_t { seekfrombeginning = 0, seekfromcurrent = 1, seekfromend = 2 };

class toutputfile;

class tstream {
public:
  tstream() = default;
  tstream(const tstream&) = delete;
  tstream& operator=(const tstream&) = delete;

  virtual void setsize(int64_t newsize);
  // Reads up to count bytes into buffer; the number delivered, 0 at the end.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes count bytes; the number stored. Read-only streams raise.
  virtual int32_t write(const void* buffer, int32_t count);
  // Moves to offset from origin; the new position.
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
  // Reads up to count bytes at position; the number delivered. Equivalent to Seek from the
  // start then Read, for positions beyond 32 bits too (which hold nothing in a 32-bit stream).
  virtual int32_t readat(int64_t position, void* buffer, int32_t count);
  // Copies up to count bytes at position to the end of out inside the system, without passing
  // them through this process, as far as the system can; the number copied, which is short
  // where the stream ends. The stream's position does not move. A stream that cannot copies
  // nothing.
  virtual int64_t copyto(int64_t position, toutputfile& out, int64_t count);

  virtual ~tstream() = default;
};

// A read-only stream over bytes held in memory.
class tmemorystream : public tstream {
public:
  explicit tmemorystream(std::string data) : data_(std::move(data)) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int32_t readat(int64_t position, void* buffer, int32_t count) override;
  const std::string& data() const { return data_; }

private:
  std::string data_;
  int64_t position_ = 0;
};

} // namespace pckx
