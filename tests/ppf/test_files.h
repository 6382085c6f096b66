// Helpers for the library tests: a fresh folder per test, whole-file reads and writes, seeded
// generated images (the last two from tests/support), and the exhaustive oracle for patch sizes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testsupport/datagen.h"
#include "testsupport/files.h"

namespace ppf_test {

using Bytes = std::vector<unsigned char>;

// The shared file helpers and seeded data (tests/support).
using testsupport::ReadFile;
using testsupport::WriteFile;

inline Bytes Random(std::mt19937& rng, std::size_t n) { return testsupport::RandomBytes(rng, n); }

// The cheapest records for a pair, by brute force over every byte position: they cover every
// changed byte and the last byte with records of 1 to 255 bytes. An oracle independent of the
// library's packer.
inline std::uint64_t OptimalRecordBytes(const std::vector<bool>& changed, bool undo) {
  const std::size_t n = changed.size();
  if (n == 0) return 0;
  const std::uint64_t k = undo ? 2 : 1;
  std::vector<std::uint64_t> best(n + 1, ~std::uint64_t{0} / 2);  // best[i]: [0, i) handled
  best[0] = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    if (!changed[i - 1] && i != n) best[i] = best[i - 1];
    for (std::size_t len = 1; len <= 255 && len <= i; ++len) {
      best[i] = std::min(best[i], best[i - len] + 9 + k * len);
    }
  }
  return best[n];
}

inline std::uint64_t OptimalRecordBytes(const Bytes& a, const Bytes& b, bool undo) {
  std::vector<bool> changed(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) changed[i] = a[i] != b[i];
  return OptimalRecordBytes(changed, undo);
}

// A folder of its own for each test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const testsupport::TempDir scratch_{"ppf-test"};
  const std::filesystem::path dir_{scratch_.path()};
};

}  // namespace ppf_test
