// The pieces of the PCK writer: entries cut into pieces, read and compressed on worker threads,
// handed back in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "format/writer.h"

namespace pckx {

struct tpckpiece {
  size_t entry = 0;
  int32_t number = 0; // of the entry's pieces, from 0
  int32_t count = 1;  // the entry's pieces; an empty entry has one empty piece
  int64_t start = 0;  // in the entry's data
  int32_t length = 0;
  tpckmethod method = tpckmethod::stored;
};

struct tpckpieceresult {
  std::vector<char> bytes;
  bool deflated = false;
  std::exception_ptr error;
};

// The method an entry is written with.
tpckmethod pieceentrymethod(const tpckwriteentry& entry, const tpckwriteoptions& options);

// Reads the piece's data from its own stream of content; raises epckwrite when the source holds
// fewer bytes than the piece needs, or more behind the entry's last piece.
void readpiece(const tpckpiece& piece, int64_t entrysize, int32_t before, tpckcontent& content,
               std::vector<char>& data);

class tpckcompressor;

// Runs the pieces of the entries listed in work (indexes into entries, ascending) through worker
// threads. The workers read and compress ahead of the writer by a bounded number of pieces and
// bytes; results come out in piece order.
class tpckpiecepool {
public:
  tpckpiecepool(const std::vector<tpckwriteentry>& entries, std::vector<size_t> work,
                tpckcontent& content, const tpckwriteoptions& options);
  tpckpiecepool(const tpckpiecepool&) = delete;
  tpckpiecepool& operator=(const tpckpiecepool&) = delete;
  ~tpckpiecepool();

  // The next piece in order and its result; false when all pieces have been handed out.
  bool next(tpckpiece& piece, tpckpieceresult& result);

private:
  struct tslot {
    tpckpiece piece;
    tpckpieceresult result;
    bool ready = false;
  };

  void work();
  // Takes the next piece to work on, under the lock; false when there is none left.
  bool claim(tpckpiece& piece);
  bool claimable() const;
  tpckpieceresult process(const tpckpiece& piece, tpckcompressor& compressor);

  const std::vector<tpckwriteentry>& entries_;
  const std::vector<size_t> work_;
  tpckcontent& content_;
  const tpckwriteoptions& options_;

  std::mutex mutex_;
  std::condition_variable workready_; // a piece may be claimed, or the pool stops
  std::condition_variable pieceready_;
  std::vector<tslot> slots_; // piece n in slot n % size
  size_t claimed_ = 0;       // pieces claimed so far
  size_t handedout_ = 0;     // pieces handed back by next
  int64_t bytesinflight_ = 0;
  size_t nextwork_ = 0; // the place in work_ and the piece number of the next claim
  int32_t nextnumber_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

} // namespace pckx
