// The byte comparisons under the search and the check, each way of doing them (sixteen bytes at
// a time, a word at a time) held to a plain loop, whatever way the machine itself would take.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "window.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Pair {
  Bytes a, b;
};

// Pairs of n bytes at a few offsets from an aligned start, where one byte in `every` differs
// (every = 0: none; 1: all of them).
std::vector<Pair> Pairs(std::size_t n, unsigned every, std::mt19937& rng) {
  std::vector<Pair> pairs;
  for (std::size_t skew : {0, 1, 7}) {
    Pair p;
    p.a.resize(n + skew);
    for (auto& c : p.a) c = static_cast<unsigned char>(rng());
    p.b = p.a;
    for (std::size_t i = skew; i < p.b.size(); ++i) {
      if (every != 0 && rng() % every == 0) p.b[i] = static_cast<unsigned char>(p.a[i] ^ (1 + rng() % 255));
    }
    p.a.erase(p.a.begin(), p.a.begin() + static_cast<std::ptrdiff_t>(skew));
    p.b.erase(p.b.begin(), p.b.begin() + static_cast<std::ptrdiff_t>(skew));
    pairs.push_back(std::move(p));
  }
  return pairs;
}

std::uint64_t Count(const Pair& p) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < p.a.size(); ++i) n += p.a[i] != p.b[i];
  return n;
}

std::size_t First(const Pair& p) {
  std::size_t i = 0;
  while (i < p.a.size() && p.a[i] == p.b[i]) ++i;
  return i;
}

std::vector<std::uint64_t> Bits(const Pair& p) {
  std::vector<std::uint64_t> bits((p.a.size() + 63) / 64, 0);
  for (std::size_t i = 0; i < p.a.size(); ++i)
    if (p.a[i] != p.b[i]) bits[i / 64] |= std::uint64_t{1} << (i % 64);
  return bits;
}

// Lengths around the steps of 8, 16 and 64 bytes, a record's 255, and past the 255 steps of
// 16 bytes after which a count of bytes the same must be added up before it overflows.
constexpr std::size_t kLengths[] = {0,   1,   7,   8,   15,   16,   17,   63,   64,    65,
                                    255, 256, 1000, 4079, 4080, 4081, 4096, 8175, 70000};
constexpr unsigned kDensities[] = {0, 1, 2, 16, 300};

TEST(Compare, EveryWayAgreesWithAPlainLoop) {
  std::mt19937 rng(5);
  for (std::size_t n : kLengths) {
    for (unsigned every : kDensities) {
      for (const Pair& p : Pairs(n, every, rng)) {
        SCOPED_TRACE(testing::Message() << n << " bytes, one in " << every << " changed");
        const unsigned char* a = p.a.data();
        const unsigned char* b = p.b.data();
        const std::uint64_t count = Count(p);
        const std::size_t first = First(p);
        const std::vector<std::uint64_t> bits = Bits(p);
        // Words of 64 whole bytes from the way itself; the rest as MarkDifferences ends them.
        const auto marked = [&](auto mark_words) {
          std::vector<std::uint64_t> out(bits.size(), 0);
          const std::size_t end = mark_words(a, b, n, out.data());
          EXPECT_EQ(end, n / 64 * 64);
          for (std::size_t i = end; i < n; ++i)
            if (a[i] != b[i]) out[i / 64] |= std::uint64_t{1} << (i % 64);
          return out;
        };

        EXPECT_EQ(ppf::CountDifferent(a, b, n), count);
        EXPECT_EQ(ppf::FirstDifferent(a, b, n), first);
        std::vector<std::uint64_t> chosen(bits.size(), 0);
        ppf::MarkDifferences(a, b, n, chosen.data());
        EXPECT_EQ(chosen, bits);

        EXPECT_EQ(ppf::detail::CountDifferentByWords(a, b, n), count);
        EXPECT_EQ(ppf::detail::FirstDiff(a, b, 0, n), first);
        EXPECT_EQ(marked(ppf::detail::MarkWords), bits);
#if defined(PPF_SSE2_CODE)
        if (ppf::HasSse2()) {
          EXPECT_EQ(ppf::detail::CountDifferentSse2(a, b, n), count);
          EXPECT_EQ(ppf::detail::FirstDifferentSse2(a, b, n), first);
          EXPECT_EQ(marked(ppf::detail::MarkWordsSse2), bits);
        }
#endif
      }
    }
  }
}

}  // namespace
