// The record packer against an exhaustive optimum, and a table of cases with known sizes.
#include "ppf/packer.h"

#include "pack_cases.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Mask = std::vector<bool>;  // true where the images differ

struct Record {
  std::uint64_t offset;
  std::uint32_t length;
};

using RunFn = std::function<void(std::uint64_t offset, std::uint64_t length)>;

// Feeds the mask's runs to a packer, and again on request for [begin, end).
void FeedRuns(const Mask& changed, std::size_t begin, std::size_t end, const RunFn& add) {
  for (std::size_t i = begin; i < end;) {
    if (!changed[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < end && changed[j]) ++j;
    add(i, j - i);
    i = j;
  }
}

// A rescan's runs, each a batch of its own.
RunFn OneByOne(const ppf::RecordPacker::RunBatchSink& add) {
  return [&add](std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t edges[2] = {offset, offset + length};
    ppf::HandOnAsBatches(edges, 1, add);
  };
}

// Feeds the mask's runs to a packer in batches of varying size, as the changed-run search
// hands them on, some runs cut into adjacent pieces.
void FeedBatches(const Mask& changed, ppf::RecordPacker& packer, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint64_t> edges;
  FeedRuns(changed, 0, changed.size(), [&](std::uint64_t offset, std::uint64_t length) {
    if (length > 1 && rng() % 8 == 0) {
      const std::uint64_t cut = 1 + rng() % (length - 1);
      edges.insert(edges.end(), {offset, offset + cut, offset + cut, offset + length});
    } else {
      edges.insert(edges.end(), {offset, offset + length});
    }
  });
  for (std::size_t i = 0; i < edges.size() / 2;) {
    const std::size_t count = std::min<std::size_t>(edges.size() / 2 - i, rng() % 700);
    ppf::HandOnAsBatches(edges.data() + 2 * i, count,
                         [&](const ppf::RunBatch& batch) { packer.AddChangedRuns(batch); });
    i += count;
  }
}

// Packs the runs one at a time and again in batches; both must give the same records.
std::vector<Record> Pack(const Mask& changed, bool undo, std::uint64_t* bytes = nullptr,
                         const ppf::RecordPacker::Limits& limits = {}) {
  std::vector<Record> by_run[2];
  std::uint64_t emitted[2];
  for (int batches = 0; batches < 2; ++batches) {
    std::vector<Record>& records = by_run[batches];
    ppf::RecordPacker packer(
        undo,
        [&](std::uint64_t offset, std::uint32_t length) { records.push_back({offset, length}); },
        [&](std::uint64_t begin, std::uint64_t end, const ppf::RecordPacker::RunBatchSink& add) {
          FeedRuns(changed, begin, end, OneByOne(add));
          return true;
        },
        limits);
    if (batches) {
      FeedBatches(changed, packer, static_cast<unsigned>(changed.size()));
    } else {
      FeedRuns(changed, 0, changed.size(), [&](std::uint64_t offset, std::uint64_t length) {
        packer.AddChangedRun(offset, length);
      });
    }
    // Counted before Finish, which adds the last byte only for the records' sake.
    EXPECT_EQ(packer.ChangedBytes(),
              static_cast<std::uint64_t>(std::count(changed.begin(), changed.end(), true)))
        << (batches ? "in batches" : "a run at a time");
    packer.Finish(changed.size());
    emitted[batches] = packer.EmittedBytes();
  }
  EXPECT_EQ(emitted[0], emitted[1]) << "in batches";
  EXPECT_TRUE(std::equal(by_run[0].begin(), by_run[0].end(), by_run[1].begin(), by_run[1].end(),
                         [](const Record& x, const Record& y) {
                           return x.offset == y.offset && x.length == y.length;
                         }))
      << "in batches";
  if (bytes) *bytes = emitted[0];
  return by_run[0];
}

// Every record is well formed, they ascend without overlapping, cover every changed byte and
// the last byte, and their sizes add up to what the packer reports.
void ExpectValid(const Mask& changed, bool undo, const std::vector<Record>& records,
                 std::uint64_t reported) {
  Mask covered(changed.size(), false);
  std::uint64_t next = 0, total = 0;
  for (const Record& r : records) {
    ASSERT_GE(r.length, 1u);
    ASSERT_LE(r.length, 255u);
    ASSERT_GE(r.offset, next) << "records overlap or are out of order";
    ASSERT_LE(r.offset + r.length, changed.size());
    for (std::uint32_t i = 0; i < r.length; ++i) covered[r.offset + i] = true;
    next = r.offset + r.length;
    total += ppf::RecordCost(r.length, undo);
  }
  for (std::size_t i = 0; i < changed.size(); ++i) {
    ASSERT_TRUE(!changed[i] || covered[i]) << "changed byte " << i << " not covered";
  }
  if (!changed.empty()) {
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().offset + records.back().length, changed.size());
  }
  EXPECT_EQ(total, reported);
}

// The shared table of known sizes, through the packer alone.
TEST(RecordPacker, KnownSizes) {
  for (const ppf_test::PackCase& c : ppf_test::PackCases()) {
    SCOPED_TRACE(c.name);
    Mask changed(c.image_length, false);
    for (const ppf_test::ChangedRun& r : c.runs) {
      for (std::size_t i = 0; i < r.length; ++i) changed[r.offset + i] = true;
    }
    for (bool undo : {false, true}) {
      SCOPED_TRACE(undo ? "with undo data" : "without undo data");
      std::uint64_t bytes = 0;
      auto records = Pack(changed, undo, &bytes);
      ExpectValid(changed, undo, records, bytes);
      EXPECT_EQ(bytes, undo ? c.records_undo : c.records);
      EXPECT_EQ(bytes, ppf_test::OptimalRecordBytes(changed, undo));
    }
  }
}

TEST(RecordPacker, EmptyImageNeedsNoRecord) {
  std::uint64_t bytes = 1;
  EXPECT_TRUE(Pack(Mask{}, false, &bytes).empty());
  EXPECT_EQ(bytes, 0u);
}

TEST(RecordPacker, AdjacentAndOverlappingRunsAreJoined) {
  std::vector<Record> records;
  ppf::RecordPacker packer(false, [&](std::uint64_t o, std::uint32_t l) { records.push_back({o, l}); });
  packer.AddChangedRun(10, 5);
  packer.AddChangedRun(15, 5);
  packer.AddChangedRun(18, 4);
  packer.Finish(22);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].offset, 10u);
  EXPECT_EQ(records[0].length, 12u);
}

// Random images with clustered changes, where the choices are hardest, against the optimum.
TEST(RecordPacker, MatchesOptimumOnRandomImages) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 600; ++round) {
    const std::size_t n = 1 + rng() % 3000;
    const bool undo = round % 2 == 1;
    Mask m(n, false);
    // Density varies per round: from nearly identical to nearly all different.
    const unsigned change_per_mille = rng() % 1000;
    const unsigned stay = 1 + rng() % 40;  // mean length of a run of like bytes
    bool state = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (rng() % stay == 0) state = (rng() % 1000) < change_per_mille;
      m[i] = state;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " n " << n << " undo " << undo);
    std::uint64_t bytes = 0;
    auto records = Pack(m, undo, &bytes);
    ExpectValid(m, undo, records, bytes);
    ASSERT_EQ(bytes, ppf_test::OptimalRecordBytes(m, undo));
  }
}

// A long stretch where every gap is soft keeps one undecided segment going for its whole
// length: the packer must still emit as it goes, in order, and stay optimal.
TEST(RecordPacker, LongSegmentsStayOptimal) {
  std::mt19937 rng(7);
  for (bool undo : {false, true}) {
    Mask m(300000, false);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = (rng() % 5) < 3 || i % 97 == 0;
    for (std::size_t i = 0; i + 4 < m.size(); i += 1 + rng() % 300) {
      for (std::size_t j = 0; j < (undo ? 4u : 8u); ++j) m[i + j] = false;  // soft gaps only
    }
    SCOPED_TRACE(undo);
    std::uint64_t bytes = 0;
    auto records = Pack(m, undo, &bytes);
    ExpectValid(m, undo, records, bytes);
    EXPECT_EQ(bytes, ppf_test::OptimalRecordBytes(m, undo));
  }
}

}  // namespace

namespace {

// Limits small enough that most inputs below leave the in-memory path and are decided through
// saved states and rescans, nested several levels deep.
const ppf::RecordPacker::Limits kTinyLimits{8, 300, 2};

// Changed bytes `changed` at the start of every `period` bytes.
Mask Periodic(std::size_t size, std::size_t period, std::size_t changed, std::size_t phase = 0) {
  Mask m(size, false);
  for (std::size_t i = 0; i < size; ++i) m[i] = (i + phase) % period < changed;
  return m;
}

// Long runs broken by soft gaps at two interleaved sets of places, so that two ways of cutting
// the records stay possible far ahead and which one wins is known only at the end.
Mask TwoTracks(std::size_t size, bool undo) {
  Mask m(size, true);
  const std::size_t gap_a = undo ? 4 : 8, gap_b = undo ? 3 : 7;
  for (std::size_t i = 100; i + 130 < size; i += 250) {
    for (std::size_t j = 0; j < gap_a; ++j) m[i + j] = false;
    for (std::size_t j = 0; j < gap_b; ++j) m[i + 125 + j] = false;
  }
  return m;
}

struct PatternCase {
  const char* name;
  Mask changed;
};

TEST(RecordPacker, RegularPatternsMatchOptimum) {
  for (bool undo : {false, true}) {
    std::vector<PatternCase> cases = {
        {"every 2 bytes", Periodic(200000, 2, 1)},
        {"every 3 bytes", Periodic(200000, 3, 1)},
        {"every 16 bytes", Periodic(200000, 16, 1)},
        {"every 300 bytes", Periodic(200000, 300, 1)},
        {"5 changed, 2 unchanged", Periodic(200000, 7, 5)},
        {"5 changed, 2 unchanged, other end", Periodic(200003, 7, 5, 3)},
        {"3 changed, 4 unchanged", Periodic(150001, 7, 3)},
        {"two tracks", TwoTracks(200000, undo)},
        {"two tracks, other end", TwoTracks(200130, undo)},
    };
    for (const PatternCase& c : cases) {
      for (const auto& limits : {ppf::RecordPacker::Limits{}, kTinyLimits}) {
        SCOPED_TRACE(::testing::Message() << c.name << " undo " << undo << " max_pending "
                                          << limits.max_pending);
        std::uint64_t bytes = 0;
        auto records = Pack(c.changed, undo, &bytes, limits);
        ExpectValid(c.changed, undo, records, bytes);
        ASSERT_EQ(bytes, ppf_test::OptimalRecordBytes(c.changed, undo));
      }
    }
  }
}

// The path through saved states, on random images of every density, against the optimum; the
// rescans it asks for stay within the image and are really taken.
TEST(RecordPacker, SavedStatesStayOptimal) {
  std::mt19937 rng(20261223);
  std::uint64_t rescans = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = 1 + rng() % 6000;
    const bool undo = round % 2 == 1;
    Mask m(n, false);
    const unsigned change_per_mille = 500 + rng() % 500;
    const unsigned stay = 1 + rng() % 12;
    bool state = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (rng() % stay == 0) state = (rng() % 1000) < change_per_mille;
      m[i] = state;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " n " << n << " undo " << undo);
    for (bool batches : {false, true}) {
      SCOPED_TRACE(batches ? "in batches" : "one by one");
      std::vector<Record> records;
      ppf::RecordPacker packer(
          undo, [&](std::uint64_t o, std::uint32_t l) { records.push_back({o, l}); },
          [&](std::uint64_t begin, std::uint64_t end, const ppf::RecordPacker::RunBatchSink& add) {
            EXPECT_LT(begin, end);
            EXPECT_LE(end, n);
            ++rescans;
            FeedRuns(m, begin, end, OneByOne(add));
            return true;
          },
          kTinyLimits);
      if (batches) {
        FeedBatches(m, packer, static_cast<unsigned>(round));
      } else {
        FeedRuns(m, 0, n, [&](std::uint64_t o, std::uint64_t l) { packer.AddChangedRun(o, l); });
      }
      packer.Finish(n);
      EXPECT_TRUE(packer.ok());
      ExpectValid(m, undo, records, packer.EmittedBytes());
      ASSERT_EQ(packer.EmittedBytes(), ppf_test::OptimalRecordBytes(m, undo));
    }
  }
  EXPECT_GT(rescans, 100u);
}

TEST(RecordPacker, FailedRescanStopsTheRecords) {
  const Mask m = Periodic(100000, 7, 5);
  std::size_t records = 0, at_failure = 0;
  bool failed = false;
  ppf::RecordPacker packer(
      false, [&](std::uint64_t, std::uint32_t) { ++records; },
      [&](std::uint64_t, std::uint64_t, const ppf::RecordPacker::RunBatchSink&) {
        if (!failed) at_failure = records;
        failed = true;
        return false;
      },
      kTinyLimits);
  FeedRuns(m, 0, m.size(), [&](std::uint64_t o, std::uint64_t l) { packer.AddChangedRun(o, l); });
  packer.Finish(m.size());
  ASSERT_TRUE(failed);
  EXPECT_FALSE(packer.ok());
  EXPECT_EQ(records, at_failure);
}

// Records of the mask's runs, fed in batches, with rescans that fail from position `fail_from`
// on; counts the rescans taken on threads other than this one.
std::vector<Record> PackThreaded(const Mask& changed, bool undo,
                                 const ppf::RecordPacker::Limits& limits,
                                 std::atomic<unsigned>* elsewhere, bool* ok,
                                 std::uint64_t fail_from = ~std::uint64_t{0}) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<Record> records;
  ppf::RecordPacker packer(
      undo, [&](std::uint64_t o, std::uint32_t l) { records.push_back({o, l}); },
      [&](std::uint64_t begin, std::uint64_t end, const ppf::RecordPacker::RunBatchSink& add) {
        if (std::this_thread::get_id() != caller) ++*elsewhere;
        if (begin >= fail_from) return false;
        FeedRuns(changed, begin, end, OneByOne(add));
        return true;
      },
      limits);
  FeedBatches(changed, packer, static_cast<unsigned>(changed.size()));
  packer.Finish(changed.size());
  *ok = packer.ok();
  return records;
}

// Stretches found again on threads of the packer's own give the records that the caller's thread
// alone gives, in the same order, at every depth of nesting.
TEST(RecordPacker, RescansOnThreadsGiveTheSameRecords) {
  std::mt19937 rng(20261226);
  Mask random(120000, false);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = rng() % 4 != 0;
  // Whether the chains meet so seldom that the packer goes over several stretches at once.
  const std::vector<std::pair<PatternCase, bool>> cases = {
      {{"5 changed, 2 unchanged", Periodic(300000, 7, 5)}, true},
      {{"every 2 bytes", Periodic(200000, 2, 1)}, false},
      {{"two tracks", TwoTracks(300000, false)}, false},
      {{"random", random}, false},
  };
  const ppf::RecordPacker::Limits limits[] = {{8, 300, 2}, {2000, 4096, 8}};
  for (const auto& [c, on_threads] : cases) {
    for (bool undo : {false, true}) {
      for (ppf::RecordPacker::Limits alone : limits) {
        SCOPED_TRACE(::testing::Message() << c.name << " undo " << undo << " max_pending "
                                          << alone.max_pending);
        std::atomic<unsigned> elsewhere{0};
        bool ok = false;
        const std::vector<Record> expected = PackThreaded(c.changed, undo, alone, &elsewhere, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(elsewhere, 0u);
        for (unsigned threads : {2u, 5u}) {
          ppf::RecordPacker::Limits threaded = alone;
          threaded.rescan_threads = threads;
          const std::vector<Record> records =
              PackThreaded(c.changed, undo, threaded, &elsewhere, &ok);
          ASSERT_TRUE(ok);
          ASSERT_EQ(records.size(), expected.size()) << threads << " threads";
          for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(records[i].offset, expected[i].offset) << "record " << i;
            ASSERT_EQ(records[i].length, expected[i].length) << "record " << i;
          }
        }
        if (on_threads) {
          EXPECT_GT(elsewhere, 0u) << "no rescan on a thread";
        }
      }
    }
  }
}

// A rescan that fails on one of the threads stops the records there: those emitted are the
// first of the records that sound rescans give.
TEST(RecordPacker, FailedRescanOnAThreadStopsTheRecords) {
  const Mask m = Periodic(300000, 7, 5);
  ppf::RecordPacker::Limits limits{8, 300, 2, 4};
  std::atomic<unsigned> elsewhere{0};
  bool ok = false;
  const std::vector<Record> sound = PackThreaded(m, false, limits, &elsewhere, &ok);
  ASSERT_TRUE(ok);
  for (std::uint64_t fail_from : {std::uint64_t{0}, std::uint64_t{150000}, std::uint64_t{299000}}) {
    SCOPED_TRACE(::testing::Message() << "failing from " << fail_from);
    const std::vector<Record> records = PackThreaded(m, false, limits, &elsewhere, &ok, fail_from);
    EXPECT_FALSE(ok);
    ASSERT_LT(records.size(), sound.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(records[i].offset, sound[i].offset) << "record " << i;
      ASSERT_EQ(records[i].length, sound[i].length) << "record " << i;
    }
  }
}

// The same images placed just before the 4 GiB mark and across it, or with a hard gap made
// almost 4 GiB longer, give the same records, moved with them: the loop over dense runs works
// in distances within the window, and must not take a run 4 GiB on for one a few bytes on.
TEST(RecordPacker, PositionsPast4GiBGiveTheSameRecords) {
  std::mt19937 rng(20261226);
  Mask random(30000, false);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = rng() % 3 != 0;
  // Two stretches of every 2nd byte (3998 and 4012 the changed bytes either side of the gap).
  Mask gapped = Periodic(8011, 2, 1);
  for (std::size_t i = 4000; i < 4011; ++i) gapped[i] = false;
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  struct Placement {
    std::uint64_t shift;     // every position moves on by this much,
    std::uint64_t split = 0;  // and those from here on by `jump` more
    std::uint64_t jump = 0;
  };
  // The gap's bytes from 4001 on move on: its last changed byte 4012 goes 4 GiB past where
  // every 2nd byte would have gone on (4000).
  const Placement far_gap{0, 4001, k4GiB - 12};
  const std::vector<std::pair<PatternCase, std::vector<Placement>>> cases = {
      {{"every 2 bytes", Periodic(30000, 2, 1)}, {{k4GiB - 15000}, {k4GiB + 100}}},
      {{"every 3 bytes", Periodic(30000, 3, 1)}, {{k4GiB - 29999}}},
      {{"5 changed, 2 unchanged", Periodic(30000, 7, 5)}, {{k4GiB - 15000}}},
      {{"random", random}, {{k4GiB - 15000}}},
      {{"a hard gap", gapped}, {far_gap, {k4GiB - 3000, 4001, k4GiB - 12}, {0, 4001, k4GiB}}},
  };
  for (const auto& [c, placements] : cases) {
    for (const Placement& at : placements) {
      for (const auto& limits : {ppf::RecordPacker::Limits{}, kTinyLimits}) {
        SCOPED_TRACE(::testing::Message() << c.name << " from " << at.shift << " split "
                                          << at.split << " jump " << at.jump
                                          << " max_pending " << limits.max_pending);
        const auto place = [&](std::uint64_t p) {
          return p + at.shift + (p >= at.split ? at.jump : 0);
        };
        const auto unplace = [&](std::uint64_t p) {
          p -= at.shift;
          return p >= at.split + at.jump ? p - at.jump : p;
        };
        const std::vector<Record> expected = Pack(c.changed, false, nullptr, limits);
        std::vector<Record> records;
        // Runs in placed positions; a run never crosses the split (a hard gap).
        const auto feed = [&](std::uint64_t begin, std::uint64_t end, const RunFn& add) {
          FeedRuns(c.changed, unplace(begin), unplace(end - 1) + 1,
                   [&](std::uint64_t o, std::uint64_t l) { add(place(o), l); });
        };
        ppf::RecordPacker packer(
            false,
            [&](std::uint64_t o, std::uint32_t l) { records.push_back({unplace(o), l}); },
            [&](std::uint64_t begin, std::uint64_t end,
                const ppf::RecordPacker::RunBatchSink& add) {
              feed(begin, end, OneByOne(add));
              return true;
            },
            limits);
        // In batches of 333 runs, the way the search hands them on (and none ends at the gap).
        const ppf::RunBatchSink add_batch = [&](const ppf::RunBatch& batch) {
          packer.AddChangedRuns(batch);
        };
        std::vector<std::uint64_t> edges;
        feed(place(0), place(c.changed.size() - 1) + 1, [&](std::uint64_t o, std::uint64_t l) {
          edges.insert(edges.end(), {o, o + l});
          if (edges.size() == 666) {
            ppf::HandOnAsBatches(edges.data(), 333, add_batch);
            edges.clear();
          }
        });
        ppf::HandOnAsBatches(edges.data(), edges.size() / 2, add_batch);
        packer.Finish(place(c.changed.size() - 1) + 1);
        ASSERT_EQ(records.size(), expected.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
          ASSERT_EQ(records[i].offset, expected[i].offset) << "record " << i;
          ASSERT_EQ(records[i].length, expected[i].length) << "record " << i;
        }
      }
    }
  }
}

}  // namespace
