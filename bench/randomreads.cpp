// Random reads in one file, timed each in this process, so that a benchmark's figure holds the
// read and not the cost of the language that asks for it. Usage: randomreads FILE [--drop]
// [READS [SIZE]]: READS (default 1,000) reads of SIZE bytes (default 4096) at offsets drawn from
// a fixed seed; --drop first asks the kernel to drop its cached pages of FILE. Prints the median
// read and the whole run, in seconds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: randomreads FILE [--drop] [READS [SIZE]]\n");
    return 2;
  }
  int next = 2;
  bool drop = argc > next && std::strcmp(argv[next], "--drop") == 0;
  next += drop ? 1 : 0;
  const long reads = argc > next ? std::atol(argv[next++]) : 1000;
  const long size = argc > next ? std::atol(argv[next++]) : 4096;
  int fd = ::open(argv[1], O_RDONLY);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= size || reads <= 0) {
    std::perror(argv[1]);
    return 1;
  }
  if (drop) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  std::mt19937_64 random(1);
  std::vector<char> buffer(static_cast<size_t>(size));
  std::vector<double> times;
  using clock = std::chrono::steady_clock;
  const clock::time_point begin = clock::now();
  for (long i = 0; i < reads; ++i) {
    const auto offset = static_cast<off_t>(random() % static_cast<uint64_t>(info.st_size - size));
    const clock::time_point start = clock::now();
    if (::pread(fd, buffer.data(), buffer.size(), offset) != size) {
      std::perror("pread");
      return 1;
    }
    times.push_back(std::chrono::duration<double>(clock::now() - start).count());
  }
  const double total = std::chrono::duration<double>(clock::now() - begin).count();
  std::nth_element(times.begin(), times.begin() + reads / 2, times.end());
  std::printf("%.9f %.9f\n", times[static_cast<size_t>(reads / 2)], total);
  ::close(fd);
  return 0;
}
