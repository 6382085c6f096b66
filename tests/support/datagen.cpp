// The seeded data generator. Plain POSIX file calls, so that the benchmarks can build it with
// nothing but a compiler.
#include "testsupport/datagen.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace testsupport {

// The argument order picks the overload: size first means a fresh generator, so equal seeds repeat
// the bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  return RandomBytes(rng, size);
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // One 32-bit draw is spent on each byte and only its low eight bits are kept, so asking for n
  // bytes moves the caller's generator on by n draws.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

std::string Noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  // The added 1 makes seed 0 start from 1; xorshift can never leave a state of zero.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  // Only whole words are written: with size 20 the words at 0 and 8 fit, while 16 + 8 exceeds 20
  // and ends the loop.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(x >> (8 * k));
  }
  return bytes;
}

namespace {

class Fd {
 public:
  explicit Fd(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up the descriptor before closing it, so the destructor cannot close it again. Unlike the
  // destructor it reports failure, which matters because some write errors surface only at close.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

bool WritePair(const std::string& original, const std::string& modified, std::uint64_t size,
               std::uint64_t runs, bool sparse, std::uint64_t seed) {
  Fd a(original), b(modified);
  if (a.get() < 0 || b.get() < 0) return false;
  std::mt19937_64 rng(seed);
  if (sparse) {
    if (::ftruncate(a.get(), static_cast<off_t>(size)) != 0 ||
        ::ftruncate(b.get(), static_cast<off_t>(size)) != 0) {
      return false;
    }
  } else {
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t done = 0; done < size;) {
      for (auto& w : block) w = rng();
      // The last piece may be short: 1.5 MiB is written as 1 MiB and then 512 KiB. The block is
      // still refilled whole, so the draws used depend on the number of blocks.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
      if (::write(a.get(), block.data(), n) != static_cast<ssize_t>(n)) return false;
      if (::write(b.get(), block.data(), n) != static_cast<ssize_t>(n)) return false;
      done += n;
    }
  }
  unsigned char run[64];
  for (std::uint64_t r = 0; r < runs && size > 0; ++r) {
    const std::uint64_t at = rng() % size;
    std::size_t n = 1 + rng() % 64;
    // Cuts a run at the end of the file: with size 100, a run of 20 at 90 becomes 10 bytes.
    if (at + n > size) n = static_cast<std::size_t>(size - at);
    if (::pread(b.get(), run, n, static_cast<off_t>(at)) < 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
      // The mask is 1 to 255, never 0, so each XOR changes its byte.
      run[i] = static_cast<unsigned char>(run[i] ^ (1 + rng() % 255));
    }
    if (::pwrite(b.get(), run, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return false;
  }
  return a.Close() && b.Close();
}

}  // namespace testsupport
