// Windows: pieces mapped as views of a read-only file mapping. The system refuses to shorten a
// file while a view of it is mapped, so no page of a view goes missing under a comparison.
#include "platform/mappedfile.h"

#include <algorithm>
#include <cstring>

#include "platform/native.h"

namespace pckx {

namespace {

// A read error while a page comes in raises an exception in the comparing thread rather than a
// failed read. A local disk that fails so fails every other read too; a network share may drop
// at any time, so its files are read instead.
bool onnetwork(HANDLE file) {
  FILE_REMOTE_PROTOCOL_INFO remote{};
  return GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote, sizeof remote) != 0;
}

} // namespace

std::unique_ptr<tmappedpiece> tmappedpiece::map(const tfilehandle& file, int64_t start,
                                                int64_t count) {
  HANDLE handle = tnativehandle::handle(file);
  LARGE_INTEGER filesize{};
  if (start < 0 || count <= 0 || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle, &filesize) || start >= filesize.QuadPart || onnetwork(handle)) {
    return nullptr;
  }
  const int64_t size = std::min<int64_t>(count, filesize.QuadPart - start);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const auto granularity = static_cast<int64_t>(system.dwAllocationGranularity);
  const int64_t aligned = start / granularity * granularity;
  const auto length = static_cast<size_t>(size + (start - aligned));
  HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    return nullptr;
  }
  void* base = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(aligned >> 32),
                             static_cast<DWORD>(aligned & 0xffffffff), length);
  CloseHandle(mapping); // the view keeps the mapping
  if (base == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<tmappedpiece>(
      new tmappedpiece(base, static_cast<size_t>(start - aligned), start, size));
}

tmappedpiece::~tmappedpiece() {
  UnmapViewOfFile(base_);
}

void tmappedpiece::release(int64_t position, int64_t count) const {
  // The system trims a process's working set of a view's pages as memory is needed.
  (void)position;
  (void)count;
}

tmappedsame samemapped(const unsigned char* a, const unsigned char* b, size_t count) {
  return std::memcmp(a, b, count) == 0 ? tmappedsame::same : tmappedsame::different;
}

} // namespace pckx
