// Windows: the archive being made, under a temporary name beside its own until MoveFileEx puts
// it in place.
#include "platform/atomicfile.h"

#include <algorithm>
#include <vector>

#include "platform/native.h"

namespace pckx {

void tatomicfile::writeat(int64_t position, const void* data, size_t count) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    OVERLAPPED at{};
    // The position goes with each call, split into 32-bit halves: 5 GiB (0x140000000) gives Offset
    // 0x40000000 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(position));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
    DWORD done = 0;
    // WriteFile counts in 32 bits, so larger data goes in pieces of at most 1 GiB; after a short
    // write the loop goes on from done.
    auto chunk = static_cast<DWORD>(std::min<size_t>(count, 1 << 30));
    if (!WriteFile(tnativehandle::handle(file_->file()), bytes, chunk, &done, &at) || done == 0) {
      throw esystemerror(name_, done == 0 && GetLastError() == 0 ? tsyserror::of(tsyskind::nospace)
                                                                 : lastsyserror());
    }
    bytes += done;
    position += done;
    count -= done;
  }
}

// Windows has no copy between two open files inside the system: through a buffer.
int64_t tatomicfile::copyfrom(const tinputfile& source, int64_t from, int64_t count, int64_t at) {
  // At most 1 MiB, less for a smaller count; chunk never exceeds it, because count - copied only
  // shrinks.
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  int64_t copied = 0;
  while (copied < count) {
    auto chunk = static_cast<DWORD>(std::min<int64_t>(count - copied, 1 << 20));
    OVERLAPPED position{};
    const auto offset = static_cast<uint64_t>(from + copied);
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(tnativehandle::handle(source.handle()), buffer.data(), chunk, &got, &position)) {
      // With a position in OVERLAPPED, a read at the end of the file fails with this code; that
      // ends the copy and is no error.
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      throw esystemerror(name_, lastsyserror());
    }
    if (got == 0) {
      break;
    }
    // Passes got, not chunk, since a read may be short; writeat stores all of it or raises, so
    // copied counts only written bytes.
    writeat(at + copied, buffer.data(), got);
    copied += got;
  }
  return copied;
}

void tatomicfile::truncate(int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  // Sets the end of the file directly, without moving the file pointer there first.
  if (!SetFileInformationByHandle(tnativehandle::handle(file_->file()), FileEndOfFileInfo, &end,
                                  sizeof end)) {
    throw esystemerror(name_, lastsyserror());
  }
}

} // namespace pckx
