// One window of the changed-run search: the comparison of its bytes and where they come from.
#include "window.h"

#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ppf {

void MarkDifferences(const unsigned char* a, const unsigned char* b, std::size_t n,
                     std::uint64_t* bits) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t w = 0;
#if defined(__SSE2__)
    for (int part = 0; part < 4; ++part) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16 * part));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16 * part));
      const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      w |= static_cast<std::uint64_t>(~same & 0xffffu) << (16 * part);
    }
#else
    for (int part = 0; part < 8; ++part) {
      const std::uint64_t x = detail::Word(a + i + 8 * part) ^ detail::Word(b + i + 8 * part);
      // The high bit of each byte of t is set where that byte of x is not zero; the multiply
      // gathers the eight high bits into the top byte, byte 0 lowest.
      const std::uint64_t t = (x | ((x & ~detail::kHighs) + ~detail::kHighs)) & detail::kHighs;
      w |= ((t >> 7) * 0x0102040810204080ull >> 56) << (8 * part);
    }
#endif
    bits[i / 64] = w;
  }
  if (i < n) {
    std::uint64_t w = 0;
    for (std::size_t j = 0; i + j < n; ++j)
      if (a[i + j] != b[i + j]) w |= std::uint64_t{1} << j;
    bits[i / 64] = w;
  }
}

void PageBuffer::resize(std::size_t n) {
  if (n <= size_) return;
  // Written once here, so that every page is the buffer's own before the first read: Wine
  // probes a read's buffer before it reads, and a probe of a fresh page maps the shared zero
  // page, which the read must then replace, a second fault with a flush of every thread's page
  // tables.
  storage_.reset(new unsigned char[n + kPage]());
  const auto raw = reinterpret_cast<std::uintptr_t>(storage_.get());
  data_ = storage_.get() + ((kPage - raw % kPage) % kPage);
  size_ = n;
}

namespace {

// The runs of [0, n) into the result's list; false once there are more than it keeps, or once
// its first 32nd has a 32nd of that: such a window is dense as a rule, and its bits cost far
// less than a list that the rest of the window would only overflow.
bool ListRuns(const unsigned char* a, const unsigned char* b, std::size_t n,
              std::vector<Run32>* runs) {
  constexpr std::size_t kEarly = WindowResult::kMaxRuns / 32;
  const std::size_t early_end = n / 32;
  return ScanBuffers(a, b, n, [&](std::size_t s, std::size_t l) {
    if (runs->size() == WindowResult::kMaxRuns) return false;
    if (runs->size() == kEarly && s < early_end) return false;
    runs->push_back(Run32{static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(l)});
    return true;
  });
}

}  // namespace

WindowComparer::WindowComparer(const File& a, const File& b, bool map)
    : a_(a), b_(b), map_(map && CanMapViews()) {}

void WindowComparer::Compare(const WindowSpan& window, WindowResult* result) {
  result->Clear();
  try {
    // Room for the most runs a list holds, made before any guard, so that no allocation is
    // under way when a fault cuts the comparison short.
    result->runs.reserve(WindowResult::kMaxRuns);
    if (map_ && view_a_.Map(a_, window.offset, window.size) &&
        view_b_.Map(b_, window.offset, window.size)) {
      if (CompareViews(window, result)) return;
      // Whether the fault was a file cut short or a page the system could not supply through
      // the view, a read of the same bytes tells.
      result->Clear();
    }
    view_a_.Unmap();
    view_b_.Unmap();
    if (!CompareReads(window, result)) {
      result->Clear();
      result->failed = true;
    }
  } catch (const std::exception&) {
    result->Clear();  // out of memory here: the gatherer compares the window itself
    result->unscanned = true;
  }
}

bool WindowComparer::CompareViews(const WindowSpan& window, WindowResult* result) {
  const unsigned char* const pa = view_a_.data();
  const unsigned char* const pb = view_b_.data();
  bool listed = false;
  if (!Guarded([&] { listed = ListRuns(pa, pb, window.size, &result->runs); })) return false;
  if (listed) return true;
  result->runs.clear();
  result->dense = true;
  result->bits.resize((window.size + 63) / 64);
  return Guarded([&] { MarkDifferences(pa, pb, window.size, result->bits.data()); });
}

bool WindowComparer::CompareReads(const WindowSpan& window, WindowResult* result) {
  copy_a_.resize(window.size);
  copy_b_.resize(window.size);
  if (!a_.ReadAt(window.offset, copy_a_.data(), window.size) ||
      !b_.ReadAt(window.offset, copy_b_.data(), window.size))
    return false;
  if (ListRuns(copy_a_.data(), copy_b_.data(), window.size, &result->runs)) return true;
  result->runs.clear();
  result->dense = true;
  result->bits.resize((window.size + 63) / 64);
  MarkDifferences(copy_a_.data(), copy_b_.data(), window.size, result->bits.data());
  return true;
}

}  // namespace ppf
