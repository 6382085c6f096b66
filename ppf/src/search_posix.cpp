// The changed-run search on POSIX systems: the processors it may use, and the block compare.
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstring>
#include <thread>

#include "search.h"
#include "window.h"

namespace ppf {

unsigned UsableProcessors() {
#if defined(__linux__)
  // Fewer than the machine has when the process is pinned to some.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// glibc's memcmp is as fast as it gets.
bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
  return std::memcmp(a, b, n) == 0;
}

}  // namespace ppf
