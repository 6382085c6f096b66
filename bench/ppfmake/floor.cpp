// The floors the benchmark measures `ppfmake c` against: what it costs only to read two images
// and look at every byte of both, with nothing done about the differences. The pair is read in
// 2 MiB windows that a given number of threads take in turn, in one of three ways:
//   map     both files mapped whole, once
//   window  each window of each file mapped on its own and unmapped after
//   pread   page-aligned positional reads into a buffer per thread
// Every byte is compared (the count of differing 64-byte blocks), so a dense pair costs what a
// sparse one does. With a patch size, a thread of its own meanwhile writes a file that large in
// 1 MiB writes and then makes it safe on the disk as the patch creator does (its data written
// and waited for on ext4, fsync elsewhere): the least a patch of that size costs to write.
//
//   floor <map|window|pread> <original> <modified> <threads> [<output> <bytes>]
//
// Prints the number of differing blocks (so that no compiler can drop the comparison).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kWindow = 2u << 20;
constexpr std::size_t kPage = 4096;
constexpr long kExt4Magic = 0xEF53;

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

// The number of 64-byte blocks (and a short tail) in which the two differ; reads every byte.
std::uint64_t DifferingBlocks(const unsigned char* a, const unsigned char* b, std::size_t n) {
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t wa[8], wb[8], x = 0;
    std::memcpy(wa, a + i, 64);
    std::memcpy(wb, b + i, 64);
    for (int k = 0; k < 8; ++k) x |= wa[k] ^ wb[k];
    count += x != 0;
  }
  if (i < n && std::memcmp(a + i, b + i, n - i) != 0) ++count;
  return count;
}

bool WritePatchSized(const char* path, std::uint64_t bytes) {
  const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return false;
  std::vector<unsigned char> block(1u << 20, 0x5a);
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (write(out, block.data(), n) != static_cast<ssize_t>(n)) return false;
    left -= n;
  }
  struct statfs fs;
  bool synced = false;
  if (fstatfs(out, &fs) == 0 && fs.f_type == kExt4Magic) {
    synced = sync_file_range(out, 0, 0,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                 SYNC_FILE_RANGE_WAIT_AFTER) == 0;
  }
  if (!synced && fsync(out) != 0) return false;
  return close(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr,
                 "usage: floor <map|window|pread> <original> <modified> <threads> [<output> <bytes>]\n");
    return 1;
  }
  const std::string mode = argv[1];
  if (mode != "map" && mode != "window" && mode != "pread") return 1;
  const int a = open(argv[2], O_RDONLY);
  const int b = open(argv[3], O_RDONLY);
  struct stat st;
  if (a < 0 || b < 0 || fstat(a, &st) != 0) return 1;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const unsigned threads = std::max(1, std::atoi(argv[4]));
  const std::uint64_t windows = (size + kWindow - 1) / kWindow;

  std::atomic<bool> failed{false};
  std::thread writer;
  if (argc == 7) {
    const std::uint64_t bytes = std::strtoull(argv[6], nullptr, 10);
    writer = std::thread([&, path = argv[5], bytes] {
      if (!WritePatchSized(path, bytes)) failed = true;
    });
  }

  const unsigned char* whole_a = nullptr;
  const unsigned char* whole_b = nullptr;
  if (mode == "map" && size > 0) {
    void* ma = mmap(nullptr, size, PROT_READ, MAP_SHARED, a, 0);
    void* mb = mmap(nullptr, size, PROT_READ, MAP_SHARED, b, 0);
    if (ma == MAP_FAILED || mb == MAP_FAILED) return 1;
    whole_a = static_cast<const unsigned char*>(ma);
    whole_b = static_cast<const unsigned char*>(mb);
  }

  std::atomic<std::uint64_t> next{0}, differing{0};
  auto work = [&] {
    std::unique_ptr<unsigned char[]> sa, sb;
    unsigned char* pa = nullptr;
    unsigned char* pb = nullptr;
    if (mode == "pread") {
      pa = PageAligned(sa, kWindow);
      pb = PageAligned(sb, kWindow);
    }
    std::uint64_t mine = 0;
    for (std::uint64_t w; (w = next++) < windows;) {
      const std::uint64_t at = w * kWindow;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - at));
      if (mode == "map") {
        mine += DifferingBlocks(whole_a + at, whole_b + at, n);
      } else if (mode == "window") {
        void* va = mmap(nullptr, n, PROT_READ, MAP_SHARED, a, static_cast<off_t>(at));
        void* vb = mmap(nullptr, n, PROT_READ, MAP_SHARED, b, static_cast<off_t>(at));
        if (va == MAP_FAILED || vb == MAP_FAILED) {
          failed = true;
          return;
        }
        mine += DifferingBlocks(static_cast<const unsigned char*>(va),
                                static_cast<const unsigned char*>(vb), n);
        munmap(va, n);
        munmap(vb, n);
      } else {
        if (!ReadAll(a, pa, n, static_cast<off_t>(at)) || !ReadAll(b, pb, n, static_cast<off_t>(at))) {
          failed = true;
          return;
        }
        mine += DifferingBlocks(pa, pb, n);
      }
    }
    differing += mine;
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (writer.joinable()) writer.join();
  if (failed) return 1;
  std::printf("%llu\n", static_cast<unsigned long long>(differing.load()));
  return 0;
}
