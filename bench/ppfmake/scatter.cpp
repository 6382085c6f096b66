// Puts files in the page cache in 4 KiB pages, as memory pressure leaves them, where a file
// just written sits in large blocks: each file is written out and dropped from the cache, then
// read back one page at a time in a random order (seeded, so that each run sees the same).
//
//   scatter <file>...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kPage = 4096;

bool Scatter(const char* path) {
  const int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  // Dirty pages stay in the cache, so the data goes to the disk first.
  if (fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) return false;
  // Random reads take one page each, with no read-ahead to bring in its neighbours.
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  std::vector<std::uint64_t> pages((static_cast<std::uint64_t>(st.st_size) + kPage - 1) / kPage);
  std::iota(pages.begin(), pages.end(), 0);
  std::shuffle(pages.begin(), pages.end(), std::mt19937_64(4242));
  unsigned char buffer[kPage];
  for (const std::uint64_t page : pages) {
    if (pread(fd, buffer, kPage, static_cast<off_t>(page * kPage)) < 0) return false;
  }
  return close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!Scatter(argv[i])) {
      std::perror(argv[i]);
      return 1;
    }
  }
  return 0;
}
