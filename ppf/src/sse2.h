// SSE2 where the processor has it: always in 64-bit x86 builds, and in 32-bit x86 builds (made
// for processors without it, as the Windows build is) where HasSse2() finds it when the program
// runs. Where PPF_SSE2_CODE is defined, functions marked PPF_SSE2 may use its intrinsics; they
// are called only once HasSse2() holds.
#pragma once

#if defined(__GNUC__) && (defined(__SSE2__) || defined(__i386__))
#define PPF_SSE2_CODE 1
#include <emmintrin.h>

#if defined(__SSE2__)
#define PPF_SSE2
#else
#define PPF_SSE2 __attribute__((target("sse2")))
#endif

namespace ppf {

inline bool HasSse2() {
#if defined(__SSE2__)
  return true;
#else
  static const bool has = __builtin_cpu_supports("sse2");
  return has;
#endif
}

}  // namespace ppf
#endif
