// The changed-run search against a byte-by-byte reference, across window borders, with dense
// windows, and on files past 4 GiB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "ppf/apply.h"
#include "ppf/create.h"
#include "ppf/reader.h"
#include "ppf/scan.h"
#include "search.h"
#include "test_files.h"

namespace {

using ppf_test::Bytes;
using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

Runs Reference(const Bytes& a, const Bytes& b) {
  Runs runs;
  for (std::size_t i = 0; i < a.size();) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < a.size() && a[j] != b[j]) ++j;
    runs.emplace_back(i, j - i);
    i = j;
  }
  return runs;
}

class Scan : public ppf_test::TempDirTest {};

// The ways a search is run: worker threads, and mapped views of the files or reads into buffers.
constexpr std::pair<unsigned, bool> kWays[] = {{1, true}, {3, true}, {1, false}, {3, false}};

TEST_F(Scan, FindsTheSameRunsAsAByteByByteComparison) {
  std::mt19937 rng(11);
  const std::size_t window = std::size_t{65536};
  struct Case {
    const char* name;
    std::size_t length;
    int density;  // changed bytes per 1000 (1000: all)
  };
  const Case cases[] = {
      {"identical", 5 * window + 17, 0},
      {"sparse", 7 * window + 3, 1},
      {"medium", 3 * window, 100},
      {"dense_every_other", 4 * window + 1, 500},  // more runs than a window keeps
      {"all_different", 3 * window + 5, 1000},
      {"tiny", 13, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes a = ppf_test::Random(rng, c.length);
    Bytes b = a;
    for (std::size_t i = 0; i < b.size(); ++i) {
      const bool change = c.density == 500 ? i % 2 == 0 : (rng() % 1000) < unsigned(c.density);
      if (change) b[i] = static_cast<unsigned char>(a[i] ^ (1 + rng() % 255));
    }
    // Runs that straddle window borders.
    if (c.length > 2 * window && c.density < 500)
      for (std::size_t i = window - 3; i < window + 3; ++i) b[i] = static_cast<unsigned char>(~a[i]);
    ppf_test::WriteFile(Path("a"), a);
    ppf_test::WriteFile(Path("b"), b);
    ppf::File fa, fb;
    ASSERT_TRUE(ppf::File::Open(Path("a"), ppf::File::Mode::kRead, &fa).ok());
    ASSERT_TRUE(ppf::File::Open(Path("b"), ppf::File::Mode::kRead, &fb).ok());
    for (const auto& [threads, map] : kWays) {
      Runs got;
      std::uint64_t last_done = 0;
      ppf::ScanOptions options;
      options.threads = threads;
      options.window = window;
      options.map_views = map;
      const ppf::Status s = ppf::FindChangedRuns(
          fa, fb, c.length, [&](std::uint64_t o, std::uint64_t l) { got.emplace_back(o, l); },
          [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_GE(done, last_done);
            EXPECT_EQ(total, c.length);
            last_done = done;
          },
          options);
      ASSERT_TRUE(s.ok());
      EXPECT_EQ(got, Reference(a, b)) << threads << " threads, mapped " << map;
    }
  }
}

// Windows with more runs than a worker keeps as a list come to the caller as one bit per byte:
// runs of every length, across 64-byte words and window borders, up to the image's last byte.
TEST_F(Scan, DenseWindowsGiveTheSameRunsAsAByteByByteComparison) {
  std::mt19937 rng(13);
  const std::size_t window = std::size_t{256} << 10;
  const std::size_t length = 3 * window + 101;
  const Bytes a = ppf_test::Random(rng, length);
  Bytes b = a;
  for (std::size_t i = 0; i < length;) {
    // Mostly single changed bytes apart (so that each window holds too many runs for a list),
    // now and then a long run or a long gap.
    const bool long_one = rng() % 50 == 0;
    const std::size_t run = long_one ? 1 + rng() % 200 : 1 + rng() % 2;
    for (std::size_t j = i; j < std::min(length, i + run); ++j)
      b[j] = static_cast<unsigned char>(a[j] ^ (1 + rng() % 255));
    i += run + (long_one && rng() % 2 == 0 ? 1 + rng() % 200 : 1);
  }
  for (std::size_t i = window - 70; i < window + 70; ++i) b[i] = static_cast<unsigned char>(~a[i]);
  for (std::size_t i = length - 40; i < length; ++i) b[i] = static_cast<unsigned char>(~a[i]);
  ppf_test::WriteFile(Path("a"), a);
  ppf_test::WriteFile(Path("b"), b);
  ppf::File fa, fb;
  ASSERT_TRUE(ppf::File::Open(Path("a"), ppf::File::Mode::kRead, &fa).ok());
  ASSERT_TRUE(ppf::File::Open(Path("b"), ppf::File::Mode::kRead, &fb).ok());
  const Runs expected = Reference(a, b);
  ASSERT_GT(expected.size(), 4 * 32 * 1024u);
  for (const auto& [threads, map] : kWays) {
    ppf::ScanOptions options;
    options.threads = threads;
    options.window = window;
    options.map_views = map;
    Runs got;
    ASSERT_TRUE(ppf::FindChangedRuns(
                    fa, fb, length, [&](std::uint64_t o, std::uint64_t l) { got.emplace_back(o, l); },
                    {}, options)
                    .ok());
    EXPECT_EQ(got, expected) << threads << " threads, mapped " << map;
    // In batches, the pieces of a run lie next to each other and join up to the same runs.
    Runs joined;
    std::uint64_t last_end = 0;
    ASSERT_TRUE(ppf::FindChangedRunBatches(
                    fa, fb, length,
                    [&](const ppf::RunBatch& batch) {
                      for (std::size_t i = 0; i < batch.count; ++i) {
                        const std::uint64_t begin = batch.begin(i), end = batch.end(i);
                        ASSERT_GT(end, begin);
                        ASSERT_GE(begin, last_end);
                        if (!joined.empty() && begin == last_end)
                          joined.back().second += end - begin;
                        else
                          joined.emplace_back(begin, end - begin);
                        last_end = end;
                      }
                    },
                    {}, options)
                    .ok());
    EXPECT_EQ(joined, expected) << threads << " threads, mapped " << map << ", in batches";
  }
}

// The caller's sink and progress callback may throw (the patch creator's run out of memory
// there); the exception must reach the caller with the workers stopped, not end the process.
TEST_F(Scan, AnExceptionFromTheCallerReachesItWithTheWorkersStopped) {
  std::mt19937 rng(12);
  const std::size_t window = 4096;
  const Bytes a = ppf_test::Random(rng, 40 * window + 5);
  Bytes b = a;
  for (std::size_t i = 0; i < b.size(); i += 1000) b[i] = static_cast<unsigned char>(~a[i]);
  ppf_test::WriteFile(Path("a"), a);
  ppf_test::WriteFile(Path("b"), b);
  ppf::File fa, fb;
  ASSERT_TRUE(ppf::File::Open(Path("a"), ppf::File::Mode::kRead, &fa).ok());
  ASSERT_TRUE(ppf::File::Open(Path("b"), ppf::File::Mode::kRead, &fb).ok());
  struct Case {
    const char* name;
    int sink_calls;      // the sink throws on this call (0: never)
    int progress_calls;  // the progress callback throws on this call (0: never)
  };
  const Case cases[] = {{"sink_first_run", 1, 0}, {"sink_late_run", 30, 0},
                        {"progress_first_window", 0, 1}, {"progress_late_window", 0, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sink_calls = 0, progress_calls = 0;
    ppf::ScanOptions options;
    options.threads = 3;
    options.window = window;
    EXPECT_THROW(ppf::FindChangedRuns(
                     fa, fb, a.size(),
                     [&](std::uint64_t, std::uint64_t) {
                       if (++sink_calls == c.sink_calls) throw std::runtime_error("sink");
                     },
                     [&](std::uint64_t, std::uint64_t) {
                       if (++progress_calls == c.progress_calls)
                         throw std::runtime_error("progress");
                     },
                     options),
                 std::runtime_error);
  }
}

// Positions past 4 GiB, on sparse files so that the test stays quick on the disk.
TEST_F(Scan, HandlesImagesPastFourGiB) {
  const std::uint64_t length = (std::uint64_t{4} << 30) + 3 * std::size_t{65536} + 123;
  for (const char* name : {"a", "b"}) {
    ppf_test::WriteFile(Path(name), {});
    ASSERT_EQ(truncate(Path(name).c_str(), static_cast<off_t>(length)), 0);
  }
  const std::uint64_t changes[] = {5, (std::uint64_t{1} << 32) - 1, std::uint64_t{1} << 32,
                                   (std::uint64_t{1} << 32) + 70000, length - 2};
  {
    ppf::File b;
    ASSERT_TRUE(ppf::File::Open(Path("b"), ppf::File::Mode::kReadWrite, &b).ok());
    for (std::uint64_t at : changes) {
      const unsigned char x = 0xAB;
      ASSERT_TRUE(b.WriteAt(at, &x, 1));
    }
  }
  ppf::CreateOptions options;
  options.undo = true;
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
  ppf::File p;
  ASSERT_TRUE(ppf::File::Open(Path("p"), ppf::File::Mode::kRead, &p).ok());
  ppf::FileSource source(p);
  ppf::PatchInfo info;
  ASSERT_TRUE(ppf::ReadPatch(source, &info).ok());
  std::vector<std::uint64_t> offsets;
  ASSERT_TRUE(ppf::ForEachRecord(source, info, [&](const ppf::Record& r) {
                offsets.push_back(r.offset);
                return true;
              }).ok());
  // The two changes at 2^32 - 1 and 2^32 share a record; the last two bytes share one too.
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{5, (std::uint64_t{1} << 32) - 1,
                                                 (std::uint64_t{1} << 32) + 70000, length - 2}));
  EXPECT_EQ(info.image_end, length);

  ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("a"), ppf::Direction::kApply).ok());
  ppf::File a;
  ASSERT_TRUE(ppf::File::Open(Path("a"), ppf::File::Mode::kRead, &a).ok());
  for (std::uint64_t at : changes) {
    unsigned char x = 0;
    ASSERT_TRUE(a.ReadAt(at, &x, 1));
    EXPECT_EQ(x, 0xAB) << at;
  }
}

// Each way of turning a word of bits with many edges into their places gives those of a plain
// loop over the bits, and writes nothing past the 64 places it may use.
TEST(ScanEdges, EveryWayOfTakingAWordsEdgesAgreesWithAPlainLoop) {
  std::mt19937_64 rng(2026);
  std::vector<std::uint64_t> words = {0, ~std::uint64_t{0}, 0x5555555555555555, 0xaaaaaaaaaaaaaaaa,
                                      1, std::uint64_t{1} << 63, 0x00000000ffffffff,
                                      0xffffffff00000000, 0x8000000180000001};
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t w = rng();
    if (i % 3 == 1) w &= rng();  // sparser
    if (i % 3 == 2) w |= rng();  // denser
    words.push_back(w);
  }
  using Way = std::uint32_t* (*)(std::uint64_t, std::uint32_t, std::uint32_t*);
  std::vector<std::pair<const char*, Way>> ways = {{"bytes", ppf::detail::ManyEdgesByBytes}};
#if defined(PPF_SSE2_CODE)
  if (ppf::HasSse2()) ways.emplace_back("SSE2", ppf::detail::ManyEdgesSse2);
#endif
  constexpr std::uint32_t kUnwritten = 0xdeadbeef;
  for (const std::uint32_t from : {0u, 4096u, 1u << 30}) {
    for (const std::uint64_t t : words) {
      std::vector<std::uint32_t> expected;
      for (unsigned bit = 0; bit < 64; ++bit)
        if ((t >> bit & 1) != 0) expected.push_back(from + bit);
      for (const auto& [name, way] : ways) {
        SCOPED_TRACE(testing::Message() << name << ", word " << std::hex << t << ", from " << from);
        std::vector<std::uint32_t> out(80, kUnwritten);
        std::uint32_t* end = way(t, from, out.data());
        ASSERT_EQ(static_cast<std::size_t>(end - out.data()), expected.size());
        EXPECT_EQ(std::vector<std::uint32_t>(out.data(), end), expected);
        for (std::size_t i = 64; i < out.size(); ++i) ASSERT_EQ(out[i], kUnwritten) << i;
      }
    }
  }
}

}  // namespace
