// The record packer against an exhaustive optimum, and a table of cases with known sizes.
#include "ppf/packer.h"

#include "pack_cases.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using Mask = std::vector<bool>;  // true where the images differ

struct Record {
  std::uint64_t offset;
  std::uint32_t length;
};

std::vector<Record> Pack(const Mask& changed, bool undo, std::uint64_t* bytes = nullptr) {
  std::vector<Record> records;
  ppf::RecordPacker packer(undo, [&](std::uint64_t offset, std::uint32_t length) {
    records.push_back({offset, length});
  });
  for (std::size_t i = 0; i < changed.size();) {
    if (!changed[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < changed.size() && changed[j]) ++j;
    packer.AddChangedRun(i, j - i);
    i = j;
  }
  packer.Finish(changed.size());
  if (bytes) *bytes = packer.EmittedBytes();
  return records;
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
