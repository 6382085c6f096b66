// The changed-run search on Windows: the processors it may use, and the block compare.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include "search.h"
#include "sse2.h"
#include "window.h"

namespace ppf {

unsigned UsableProcessors() {
  // Fewer than the machine has when the process is pinned to some.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The Windows runtimes' memcmp (Wine's above all) compares a byte at a time, a third of the
// whole run there, so the blocks are compared here: 16 bytes at a time where the processor has
// SSE2 (the 32-bit build does not assume it), else 4.
namespace {

bool SameBytesWords(const unsigned char* a, const unsigned char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint32_t w[8];
    std::memcpy(w, a + i, 16);
    std::memcpy(w + 4, b + i, 16);
    if (((w[0] ^ w[4]) | (w[1] ^ w[5]) | (w[2] ^ w[6]) | (w[3] ^ w[7])) != 0) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

#if defined(PPF_SSE2_CODE)
PPF_SSE2 bool SameBytesSse2(const unsigned char* a, const unsigned char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m128i* pa = reinterpret_cast<const __m128i*>(a + i);
    const __m128i* pb = reinterpret_cast<const __m128i*>(b + i);
    const __m128i d = _mm_or_si128(
        _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(pa), _mm_loadu_si128(pb)),
                     _mm_xor_si128(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1))),
        _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pb + 2)),
                     _mm_xor_si128(_mm_loadu_si128(pa + 3), _mm_loadu_si128(pb + 3))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) != 0xFFFF) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
#endif

}  // namespace

bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
#if defined(PPF_SSE2_CODE)
  if (HasSse2()) return SameBytesSse2(a, b, n);
#endif
  return SameBytesWords(a, b, n);
}

}  // namespace ppf
