// Makes the benchmark's data: an original image of pseudo-random bytes and a modified copy with
// scattered changed runs (1 to 64 bytes each), or, with "sparse", a pair of sparse files with
// the same runs written into holes. Seeded, so every run of the benchmark sees the same pair.
//
//   make_pair <original> <modified> <bytes> <runs> [sparse]
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: make_pair <original> <modified> <bytes> <runs> [sparse]\n");
    return 1;
  }
  const std::uint64_t size = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t runs = std::strtoull(argv[4], nullptr, 10);
  const bool sparse = argc > 5 && std::strcmp(argv[5], "sparse") == 0;
  const int a = open(argv[1], O_RDWR | O_CREAT | O_TRUNC, 0644);
  const int b = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (a < 0 || b < 0) return 1;
  std::mt19937_64 rng(12345);
  if (sparse) {
    if (ftruncate(a, static_cast<off_t>(size)) != 0 || ftruncate(b, static_cast<off_t>(size)) != 0)
      return 1;
  } else {
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t done = 0; done < size;) {
      for (auto& w : block) w = rng();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
      if (write(a, block.data(), n) != static_cast<ssize_t>(n)) return 1;
      if (write(b, block.data(), n) != static_cast<ssize_t>(n)) return 1;
      done += n;
    }
  }
  unsigned char run[64];
  for (std::uint64_t r = 0; r < runs; ++r) {
    const std::uint64_t at = rng() % size;
    std::size_t n = 1 + rng() % 64;
    if (at + n > size) n = static_cast<std::size_t>(size - at);
    if (pread(b, run, n, static_cast<off_t>(at)) < 0) return 1;
    for (std::size_t i = 0; i < n; ++i) run[i] = static_cast<unsigned char>(run[i] ^ (1 + rng() % 255));
    if (pwrite(b, run, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return 1;
  }
  return close(a) == 0 && close(b) == 0 ? 0 : 1;
}
