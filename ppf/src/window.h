// One window of the changed-run search: comparing two buffers (memcmp on 4 KiB blocks, then a
// word-wise search inside a block that differs), and comparing a window of both images, in
// mapped views where the program asked for them or in buffers filled by positional reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mapped.h"
#include "ppf/file.h"
#include "sse2.h"

namespace ppf {

constexpr std::size_t kBlock = 4096;

// Whether the n bytes at a and b are the same: memcmp where the C library's is fast, a loop of
// our own where it is not (one implementation per platform, in search_posix.cpp and
// search_win.cpp).
bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t n);

namespace detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t Word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The high bit of each byte of x set where that byte is not zero, the other bits clear (no carry
// crosses from one byte into the next).
inline std::uint64_t NonzeroBytes(std::uint64_t x) {
  return (x | ((x & ~kHighs) + ~kHighs)) & kHighs;
}

// First i in [i, end) where the buffers differ, or end.
inline std::size_t FirstDiff(const unsigned char* a, const unsigned char* b, std::size_t i,
                             std::size_t end) {
  while (i + 8 <= end && Word(a + i) == Word(b + i)) i += 8;
  while (i < end && a[i] == b[i]) ++i;
  return i;
}

// First i in [i, end) where the buffers agree, or end.
inline std::size_t FirstSame(const unsigned char* a, const unsigned char* b, std::size_t i,
                             std::size_t end) {
  while (i + 8 <= end) {
    const std::uint64_t x = Word(a + i) ^ Word(b + i);
    if (((x - kOnes) & ~x & kHighs) != 0) break;  // some byte of x is zero
    i += 8;
  }
  while (i < end && a[i] != b[i]) ++i;
  return i;
}

}  // namespace detail

// Calls on_run(start, length) for every run in [0, n); returns false as soon as on_run does.
template <typename OnRun>
bool ScanBuffers(const unsigned char* a, const unsigned char* b, std::size_t n, OnRun&& on_run) {
  std::size_t i = 0;
  while (i < n) {
    const std::size_t block_end = std::min(n, i + kBlock);
    if (SameBytes(a + i, b + i, block_end - i)) {
      i = block_end;
      continue;
    }
    while (i < block_end) {
      i = detail::FirstDiff(a, b, i, block_end);
      if (i == block_end) break;
      const std::size_t j = detail::FirstSame(a, b, i, n);
      if (!on_run(i, j - i)) return false;
      i = j;
    }
  }
  return true;
}

// One bit per byte of a window, set where the images differ (bit i % 64 of word i / 64).
void MarkDifferences(const unsigned char* a, const unsigned char* b, std::size_t n,
                     std::uint64_t* bits);

// How many of the n byte pairs differ.
std::uint64_t CountDifferent(const unsigned char* a, const unsigned char* b, std::size_t n);

// The first of the n byte pairs that differ, or n.
std::size_t FirstDifferent(const unsigned char* a, const unsigned char* b, std::size_t n);

namespace detail {

// The ways the three above choose between: with SSE2 where the processor has it (HasSse2 in
// sse2.h; the 32-bit builds find out as they run), else a word at a time. Each takes the whole
// range but MarkWords, which fills the words of 64 whole bytes and returns where they end. For
// the tests, which hold each way to a plain loop, whichever the machine would choose.
std::size_t MarkWords(const unsigned char* a, const unsigned char* b, std::size_t n,
                      std::uint64_t* bits);
std::uint64_t CountDifferentByWords(const unsigned char* a, const unsigned char* b,
                                    std::size_t n);
#if defined(PPF_SSE2_CODE)
std::size_t MarkWordsSse2(const unsigned char* a, const unsigned char* b, std::size_t n,
                          std::uint64_t* bits);
std::uint64_t CountDifferentSse2(const unsigned char* a, const unsigned char* b, std::size_t n);
std::size_t FirstDifferentSse2(const unsigned char* a, const unsigned char* b, std::size_t n);
#endif

}  // namespace detail

// A buffer that starts on a page boundary. The kernel copies file data into such a buffer
// several times faster than into one that starts a few bytes past a boundary, which is where a
// plain heap allocation of this size lands.
class PageBuffer {
 public:
  static constexpr std::size_t kPage = 4096;
  unsigned char* data() { return data_; }
  std::size_t size() const { return size_; }
  void resize(std::size_t n);

 private:
  std::unique_ptr<unsigned char[]> storage_;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A stretch [offset, offset + n) of both images compared by positional reads into the two
// buffers, `chunk` bytes at a time, where `a` holds only its first `a_length` bytes and counts as
// zeros past them; on_run(offset, length) for each run, in pieces that touch where a run
// crosses a chunk. False when a read fails.
template <typename OnRun>
bool CompareByReads(const File& a, std::uint64_t a_length, const File& b, std::uint64_t offset,
                    std::uint64_t n, std::size_t chunk, PageBuffer& old_bytes,
                    PageBuffer& new_bytes, OnRun&& on_run) {
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, n));
  old_bytes.resize(size);
  new_bytes.resize(size);
  for (std::uint64_t at = offset; at < offset + n;) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, offset + n - at));
    const auto from_a = at >= a_length ? std::size_t{0}
                                       : static_cast<std::size_t>(
                                             std::min<std::uint64_t>(take, a_length - at));
    if ((from_a > 0 && !a.ReadAt(at, old_bytes.data(), from_a)) ||
        !b.ReadAt(at, new_bytes.data(), take))
      return false;
    std::memset(old_bytes.data() + from_a, 0, take - from_a);
    ScanBuffers(old_bytes.data(), new_bytes.data(), take, [&](std::size_t s, std::size_t l) {
      on_run(at + s, l);
      return true;
    });
    at += take;
  }
  return true;
}

// Where a window lies in the images.
struct WindowSpan {
  std::uint64_t offset = 0;
  std::size_t size = 0;
};

// A window's runs, as positions in the window.
struct Run32 {
  std::uint32_t start;
  std::uint32_t length;
};

// What comparing a window came to: its runs as a list or, for a window with more runs than
// kMaxRuns, one bit per byte (see MarkDifferences), so that no result grows with the number of
// runs. A window that could not be compared for want of memory is left `unscanned`, for the
// gatherer to compare itself.
struct WindowResult {
  static constexpr std::size_t kMaxRuns = 32 * 1024;
  bool failed = false;     // a read failed: the images cannot be read
  bool unscanned = false;
  bool dense = false;      // the runs are in `bits`
  std::vector<Run32> runs;
  std::vector<std::uint64_t> bits;

  void Clear() {
    failed = unscanned = dense = false;
    runs.clear();
    bits.clear();
  }
};

// Compares windows of the two images, one at a time, with views and buffers of its own (one per
// worker). In views where `map` is set and the files can be mapped; a fault on a view (a file
// cut short, a hole that a full volume has no page for, a failing drive) has the window read
// again by positional reads, so only a read that fails makes a read error.
class WindowComparer {
 public:
  WindowComparer(const File& a, const File& b, bool map);

  void Compare(const WindowSpan& window, WindowResult* result);

 private:
  // Compares the window in the views; false when a view faulted.
  bool CompareViews(const WindowSpan& window, WindowResult* result);
  // Compares the window in buffers read for it; false when a read failed.
  bool CompareReads(const WindowSpan& window, WindowResult* result);

  const File& a_;
  const File& b_;
  const bool map_;
  MappedView view_a_, view_b_;
  PageBuffer copy_a_, copy_b_;
};

}  // namespace ppf
