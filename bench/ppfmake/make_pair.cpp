// Makes the benchmark's data with the tests' seeded generator (tests/support/testsupport/datagen.h): an
// original image of pseudo-random bytes and a modified copy with scattered changed runs (1 to 64
// bytes each), or, with "sparse", a pair of sparse files with the same runs written into holes.
// Seeded, so every run of the benchmark sees the same pair.
//
//   make_pair <original> <modified> <bytes> <runs> [sparse]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testsupport/datagen.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: make_pair <original> <modified> <bytes> <runs> [sparse]\n");
    return 1;
  }
  const bool sparse = argc > 5 && std::strcmp(argv[5], "sparse") == 0;
  return testsupport::WritePair(argv[1], argv[2], std::strtoull(argv[3], nullptr, 10),
                                std::strtoull(argv[4], nullptr, 10), sparse)
             ? 0
             : 1;
}
