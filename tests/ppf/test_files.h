// Helpers for the library tests: a fresh folder per test, whole-file reads and writes, seeded
// generated images (the last two from tests/support), patches written by hand with what they make
// of an image, and the exhaustive oracle for patch sizes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/datagen.h"
#include "testsupport/files.h"

namespace ppf_test {

using Bytes = std::vector<unsigned char>;

// The shared file helpers and seeded data (tests/support).
using testsupport::ReadFile;
using testsupport::WriteFile;

inline Bytes Random(std::mt19937& rng, std::size_t n) { return testsupport::RandomBytes(rng, n); }

inline void AppendLe(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A record of a patch written by hand: where it goes and the bytes it writes there.
struct Rec {
  Rec(std::uint64_t at, Bytes data) : at(at), data(std::move(data)) {}
  Rec(std::uint64_t at, const std::string& text) : at(at), data(text.begin(), text.end()) {}
  std::uint64_t at;
  Bytes data;
};

// A 3.0 patch without a validation block; with undo data taken from `original` (zeros past its
// end) when it is given.
inline Bytes Patch3(const std::vector<Rec>& records, const Bytes* original = nullptr) {
  const std::string head = "PPF30\x02" + std::string(50, ' ');
  Bytes p(head.begin(), head.end());
  p.insert(p.end(), {0, 0, static_cast<unsigned char>(original != nullptr), 0});
  for (const Rec& r : records) {
    AppendLe(p, r.at, 8);
    p.push_back(static_cast<unsigned char>(r.data.size()));
    p.insert(p.end(), r.data.begin(), r.data.end());
    if (original != nullptr) {
      for (std::size_t i = 0; i < r.data.size(); ++i)
        p.push_back(r.at + i < original->size() ? (*original)[r.at + i] : 0);
    }
  }
  return p;
}

// What writing the records in order makes of `image`.
inline Bytes Applied(Bytes image, const std::vector<Rec>& records) {
  for (const Rec& r : records) {
    if (image.size() < r.at + r.data.size()) image.resize(r.at + r.data.size(), 0);
    std::copy(r.data.begin(), r.data.end(), image.begin() + static_cast<std::ptrdiff_t>(r.at));
  }
  return image;
}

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
