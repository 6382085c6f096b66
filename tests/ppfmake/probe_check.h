// The Windows probes' one check: a line for each failure on standard output (flushed, so that
// it is there even when a later step ends the process), counted for the exit code.
#pragma once

#include <cstdio>
#include <string>

namespace probe {

inline int failures = 0;

inline void Check(bool held, const std::string& what) {
  if (held) return;
  std::printf("FAILED: %s\n", what.c_str());
  std::fflush(stdout);
  ++failures;
}

}  // namespace probe
