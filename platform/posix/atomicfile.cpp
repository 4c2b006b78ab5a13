// POSIX: the archive is written with pwrite and copied into with copy_file_range.
#include "platform/atomicfile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/native.h"

namespace pckx {

void tatomicfile::writeat(int64_t position, const void* data, size_t count) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t done = ::pwrite(tnativehandle::fd(file_->file()), bytes, count, position);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      throw esystemerror(name_, done < 0 ? lastsyserror() : tsyserror::of(tsyskind::nospace));
    }
    bytes += done;
    position += done;
    count -= static_cast<size_t>(done);
  }
}

int64_t tatomicfile::copyfrom(const tinputfile& source, int64_t from, int64_t count, int64_t at) {
  int64_t copied = 0;
  // Inside the system the copy goes page by page: where the two positions lie differently within
  // a page, every page is written in two parts, which costs about twice a copy through a buffer
  // of 1 MiB (measured on ext4). Between positions that line up it is the cheaper, and on file
  // systems that share blocks it copies nothing at all.
  static const int64_t pagesize = ::sysconf(_SC_PAGESIZE);
  bool insystem = (from - at) % pagesize == 0;
  std::vector<char> buffer;
  const int sourcefd = tnativehandle::fd(source.handle());
  const int targetfd = tnativehandle::fd(file_->file());
  while (copied < count) {
    auto chunk = static_cast<size_t>(std::min<int64_t>(count - copied, 1 << 30));
    loff_t in = from + copied;
    loff_t out = at + copied;
    ssize_t done = -1;
    if (insystem) {
      done = ::copy_file_range(sourcefd, &in, targetfd, &out, chunk, 0);
      if (done < 0 && errno != EINTR &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        insystem = false; // these two files cannot be copied between inside the system
        continue;
      }
    } else {
      buffer.resize(std::min<size_t>(chunk, 1 << 20));
      done = ::pread(sourcefd, buffer.data(), buffer.size(), in);
      if (done > 0) {
        writeat(out, buffer.data(), static_cast<size_t>(done));
      }
    }
    if (done == 0) {
      break;
    }
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw esystemerror(name_, lastsyserror());
    }
    copied += done;
  }
  return copied;
}

void tatomicfile::truncate(int64_t size) {
  if (::ftruncate(tnativehandle::fd(file_->file()), size) != 0) {
    throw esystemerror(name_, lastsyserror());
  }
}

} // namespace pckx
