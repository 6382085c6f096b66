// The floor the benchmark measures `ppfmake c` against: what it costs only to read two images
// and compare them, with nothing done about the differences. Page-aligned positional reads of
// both files, 2 MiB at a time, memcmp of the pair, on a given number of threads that take the
// windows in turn. With a patch size, it then also writes a file that large (1 MiB writes, then
// to the disk), the least a patch of that size costs to write.
//
//   floor <original> <modified> <threads> [<output> <bytes>]
//
// Prints the number of windows that differ (so that no compiler can drop the comparison).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kWindow = 2u << 20;
constexpr std::size_t kPage = 4096;

unsigned char* PageAligned(std::unique_ptr<unsigned char[]>& storage, std::size_t n) {
  storage.reset(new unsigned char[n + kPage]);
  const auto raw = reinterpret_cast<std::uintptr_t>(storage.get());
  return storage.get() + (kPage - raw % kPage) % kPage;
}

bool ReadAll(int fd, unsigned char* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, at);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: floor <original> <modified> <threads> [<output> <bytes>]\n");
    return 1;
  }
  const int a = open(argv[1], O_RDONLY);
  const int b = open(argv[2], O_RDONLY);
  struct stat st;
  if (a < 0 || b < 0 || fstat(a, &st) != 0) return 1;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const unsigned threads = std::max(1, std::atoi(argv[3]));
  const std::uint64_t windows = (size + kWindow - 1) / kWindow;

  std::atomic<std::uint64_t> next{0}, differing{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    std::unique_ptr<unsigned char[]> sa, sb;
    unsigned char* pa = PageAligned(sa, kWindow);
    unsigned char* pb = PageAligned(sb, kWindow);
    for (std::uint64_t w; (w = next++) < windows;) {
      const off_t at = static_cast<off_t>(w * kWindow);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - w * kWindow));
      if (!ReadAll(a, pa, n, at) || !ReadAll(b, pb, n, at)) {
        failed = true;
        return;
      }
      if (std::memcmp(pa, pb, n) != 0) ++differing;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (failed) return 1;

  if (argc == 6) {
    const int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    std::vector<unsigned char> block(1u << 20, 0x5a);
    for (std::uint64_t left = std::strtoull(argv[5], nullptr, 10); left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (write(out, block.data(), n) != static_cast<ssize_t>(n)) return 1;
      left -= n;
    }
    if (fdatasync(out) != 0 || close(out) != 0) return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(differing.load()));
  return 0;
}
