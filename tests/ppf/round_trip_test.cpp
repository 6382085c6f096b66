// The round-trip property over seeded random pairs: create, apply gives the modified image,
// undo gives the original back; and the patch has the optimal size.
#include <gtest/gtest.h>

#include "ppf/apply.h"
#include "ppf/create.h"
#include "ppf/reader.h"
#include "test_files.h"

namespace {

using ppf_test::Bytes;
using ppf_test::OptimalRecordBytes;
using ppf_test::ReadFile;
using ppf_test::WriteFile;

// A modified copy of `a`: runs of changes of mixed lengths and gaps, some of them dense.
Bytes Modify(std::mt19937& rng, const Bytes& a) {
  Bytes b = a;
  if (a.empty()) return b;
  const int runs = static_cast<int>(rng() % 40);
  for (int r = 0; r < runs; ++r) {
    const std::size_t at = rng() % a.size();
    const std::size_t span = 1 + rng() % (rng() % 4 == 0 ? 700 : 12);
    const std::size_t step = 1 + rng() % 3;  // every byte, or every second or third
    for (std::size_t i = at; i < std::min(a.size(), at + span); i += step)
      b[i] = static_cast<unsigned char>(a[i] + 1 + rng() % 255);
  }
  return b;
}

class RoundTrip : public ppf_test::TempDirTest {};

TEST_F(RoundTrip, CreateApplyUndoOverRandomPairs) {
  std::mt19937 rng(20261222);
  for (int iteration = 0; iteration < 150; ++iteration) {
    const std::size_t length = rng() % 4 == 0 ? rng() % 300 : rng() % 50000;
    const Bytes a = ppf_test::Random(rng, length);
    const Bytes b = Modify(rng, a);
    ppf::CreateOptions options;
    options.undo = rng() % 2 == 0;
    options.validation = rng() % 4 != 0;
    options.image_type = rng() % 3 == 0 ? ppf::ImageType::kGi : ppf::ImageType::kBin;
    // Small windows and several threads, so that runs cross window borders.
    options.scan.window = std::size_t{4096} * (1 + rng() % 16);
    options.scan.threads = 1 + rng() % 3;
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ", length " + std::to_string(length) +
                 (options.undo ? ", undo" : ""));
    WriteFile(Path("a"), a);
    WriteFile(Path("b"), b);
    ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
    const std::uint64_t header = 60 + (options.validation ? 1024 : 0);
    const std::uint64_t patch_size = ReadFile(Path("p")).size();
    // 36 more bytes only when the records happen to end like a file description.
    const std::uint64_t optimum = header + OptimalRecordBytes(a, b, options.undo);
    if (patch_size != optimum + 36) {
      EXPECT_EQ(patch_size, optimum);
    }

    WriteFile(Path("t"), a);
    ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).ok());
    ASSERT_EQ(ReadFile(Path("t")), b);
    if (options.undo) {
      ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kUndo).ok());
      ASSERT_EQ(ReadFile(Path("t")), a);
    }
  }
}

// What the front-end does: the modified file is longer; the patch is made against the original
// zero-extended to its length and applied to the real, shorter original.
TEST_F(RoundTrip, PatchFromAZeroExtendedCopyGrowsTheShorterOriginal) {
  std::mt19937 rng(5);
  for (std::size_t extra : {1u, 7u, 300u, 40000u}) {
    const Bytes original = ppf_test::Random(rng, 0x9320 + 500);
    Bytes modified = original;
    modified.resize(original.size() + extra, 0);  // ends in zero bytes
    modified[original.size() / 2] ^= 1;
    if (extra > 10) modified[original.size() + extra / 2] = 9;
    Bytes work = original;
    work.resize(modified.size(), 0);
    WriteFile(Path("work"), work);
    WriteFile(Path("modified"), modified);
    ASSERT_TRUE(ppf::CreatePatch(Path("work"), Path("modified"), Path("p"), {}).ok());
    WriteFile(Path("t"), original);
    ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).ok()) << extra;
    EXPECT_EQ(ReadFile(Path("t")), modified) << extra;
  }
}

}  // namespace
