// One window of the changed-run search: the comparison of its bytes and where they come from.
#include "window.h"

#include <exception>

namespace ppf {
namespace detail {

// The whole words of bits of [0, n), eight bytes at a time; where they end.
std::size_t MarkWords(const unsigned char* a, const unsigned char* b, std::size_t n,
                      std::uint64_t* bits) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t w = 0;
    for (int part = 0; part < 8; ++part) {
      const std::uint64_t x = detail::Word(a + i + 8 * part) ^ detail::Word(b + i + 8 * part);
      // The multiply gathers the eight high bits into the top byte, byte 0 lowest.
      const std::uint64_t t = NonzeroBytes(x);
      w |= ((t >> 7) * 0x0102040810204080ull >> 56) << (8 * part);
    }
    bits[i / 64] = w;
  }
  return i;
}

#if defined(PPF_SSE2_CODE)
// The same, sixteen bytes at a time.
PPF_SSE2 std::size_t MarkWordsSse2(const unsigned char* a, const unsigned char* b, std::size_t n,
                                   std::uint64_t* bits) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t w = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16 * part));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16 * part));
      const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      w |= static_cast<std::uint64_t>(~same & 0xffffu) << (16 * part);
    }
    bits[i / 64] = w;
  }
  return i;
}
#endif

// How many of the n byte pairs differ, eight at a time: each byte of a sum counts the pairs
// that differ at its place, up to 255 words, and the sum's bytes are then added in one multiply
// (no call to the compiler's routine for a count of bits, which processors without an
// instruction for it would make).
std::uint64_t CountDifferentByWords(const unsigned char* a, const unsigned char* b,
                                    std::size_t n) {
  const auto add_bytes = [](std::uint64_t sum) {  // bytes of at most 255, added
    return ((sum & 0x00FF00FF00FF00FFULL) + ((sum >> 8) & 0x00FF00FF00FF00FFULL)) *
               0x0001000100010001ULL >> 48;
  };
  std::uint64_t count = 0;
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t sum = 0;
    for (int words = 0; words < 255 && i + 8 <= n; ++words, i += 8) {
      sum += NonzeroBytes(Word(a + i) ^ Word(b + i)) >> 7;
    }
    count += add_bytes(sum);
  }
  for (; i < n; ++i) count += a[i] != b[i];
  return count;
}

#if defined(PPF_SSE2_CODE)
// The same sixteen at a time: each byte of a sum counts the pairs that are the same at its
// place, up to 255 steps, and one sum of absolute differences adds its bytes up.
PPF_SSE2 std::uint64_t CountDifferentSse2(const unsigned char* a, const unsigned char* b,
                                          std::size_t n) {
  std::uint64_t same = 0;
  std::size_t i = 0;
  while (i + 16 <= n) {
    __m128i sum = _mm_setzero_si128();
    for (int steps = 0; steps < 255 && i + 16 <= n; ++steps, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      sum = _mm_sub_epi8(sum, _mm_cmpeq_epi8(x, y));  // 0xFF, that is -1, where the same
    }
    const __m128i halves = _mm_sad_epu8(sum, _mm_setzero_si128());
    same += static_cast<std::uint32_t>(_mm_cvtsi128_si32(halves)) +
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
  }
  std::uint64_t count = i - same;
  for (; i < n; ++i) count += a[i] != b[i];
  return count;
}

// The first of the n byte pairs that differ, sixteen at a time; n when none does.
PPF_SSE2 std::size_t FirstDifferentSse2(const unsigned char* a, const unsigned char* b,
                                        std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (same != 0xFFFFu) return i + static_cast<std::size_t>(__builtin_ctz(~same));
  }
  return FirstDiff(a, b, i, n);
}
#endif

}  // namespace detail

std::uint64_t CountDifferent(const unsigned char* a, const unsigned char* b, std::size_t n) {
#if defined(PPF_SSE2_CODE)
  if (HasSse2()) return detail::CountDifferentSse2(a, b, n);
#endif
  return detail::CountDifferentByWords(a, b, n);
}

std::size_t FirstDifferent(const unsigned char* a, const unsigned char* b, std::size_t n) {
#if defined(PPF_SSE2_CODE)
  if (HasSse2()) return detail::FirstDifferentSse2(a, b, n);
#endif
  return detail::FirstDiff(a, b, 0, n);
}

void MarkDifferences(const unsigned char* a, const unsigned char* b, std::size_t n,
                     std::uint64_t* bits) {
#if defined(PPF_SSE2_CODE)
  const std::size_t i =
      HasSse2() ? detail::MarkWordsSse2(a, b, n, bits) : detail::MarkWords(a, b, n, bits);
#else
  const std::size_t i = detail::MarkWords(a, b, n, bits);
#endif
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
