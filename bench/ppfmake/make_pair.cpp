// Makes the benchmark's data, seeded so that every run of the benchmark sees the same pair:
//   runs:<n>    an original of pseudo-random bytes and a modified copy with n scattered changed
//               runs of 1 to 64 bytes each (the tests' generator, tests/support/testsupport)
//   sparse:<n>  a pair of sparse files (all holes) with n changed runs written into the second
//   every:<k>   the same original, with every k-th byte changed (k = 2: every other byte)
//   changed:<c>:<s>  the same original, c bytes changed and s left alone, over and over
//   same        two identical copies
//   random      two unrelated files of pseudo-random bytes
//
//   make_pair <original> <modified> <bytes> <pattern>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "testsupport/datagen.h"

namespace {

bool WriteAll(int fd, const void* p, std::size_t n) {
  return write(fd, p, n) == static_cast<ssize_t>(n);
}

// The patterns the tests' generator does not make: every k-th byte, c changed and s same,
// identical, unrelated.
bool WriteWholePair(const char* original, const char* modified, std::uint64_t size,
                    const std::string& kind, std::uint64_t count, std::uint64_t same) {
  const int a = open(original, O_RDWR | O_CREAT | O_TRUNC, 0644);
  const int b = open(modified, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (a < 0 || b < 0) return false;
  std::mt19937_64 rng(12345), other(67890);
  std::vector<std::uint64_t> block(1 << 17), changed(1 << 17);  // 1 MiB
  for (std::uint64_t done = 0; done < size;) {
    for (auto& w : block) w = rng();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
    if (kind == "random") {
      for (auto& w : changed) w = other();
    } else {
      changed = block;
    }
    if (kind == "every") {
      auto* bytes = reinterpret_cast<unsigned char*>(changed.data());
      // The first changed byte of this block, so that the stride carries across blocks.
      for (std::uint64_t i = (count - done % count) % count; i < n; i += count)
        bytes[i] = static_cast<unsigned char>(bytes[i] ^ 0x5a);
    }
    if (kind == "changed") {
      auto* bytes = reinterpret_cast<unsigned char*>(changed.data());
      const std::uint64_t period = count + same;
      for (std::size_t i = 0; i < n; ++i) {
        if ((done + i) % period < count) bytes[i] = static_cast<unsigned char>(bytes[i] ^ 0x5a);
      }
    }
    if (!WriteAll(a, block.data(), n) || !WriteAll(b, changed.data(), n)) return false;
    done += n;
  }
  return close(a) == 0 && close(b) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_pair <original> <modified> <bytes> <pattern>\n");
    return 1;
  }
  const std::uint64_t size = std::strtoull(argv[3], nullptr, 10);
  const std::string pattern = argv[4];
  const std::string kind = pattern.substr(0, pattern.find(':'));
  const std::uint64_t count = pattern.find(':') == std::string::npos
                                  ? 0
                                  : std::strtoull(pattern.c_str() + kind.size() + 1, nullptr, 10);
  const std::size_t second = pattern.find(':', kind.size() + 1);
  const std::uint64_t same =
      second == std::string::npos ? 0 : std::strtoull(pattern.c_str() + second + 1, nullptr, 10);
  if (kind == "runs" || kind == "sparse") {
    return testsupport::WritePair(argv[1], argv[2], size, count, kind == "sparse") ? 0 : 1;
  }
  if (kind != "every" && kind != "changed" && kind != "same" && kind != "random") {
    std::fprintf(stderr, "unknown pattern %s\n", argv[4]);
    return 1;
  }
  if ((kind == "every" || kind == "changed") && count == 0) return 1;
  return WriteWholePair(argv[1], argv[2], size, kind, count, same) ? 0 : 1;
}
