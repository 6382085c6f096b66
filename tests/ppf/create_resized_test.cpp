// Patches between images of different sizes: made against the original cut or zero-extended to
// the modified image's length, with the validation block of the original itself, and as small
// as the format allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "ppf/apply.h"
#include "ppf/create.h"
#include "ppf/format.h"
#include "ppf/reader.h"
#include "test_files.h"

namespace {

using ppf_test::Bytes;
using ppf_test::OptimalRecordBytes;
using ppf_test::ReadFile;
using ppf_test::WriteFile;

struct ResizeCase {
  const char* name;
  std::size_t original_length;
  std::size_t modified_length;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kBlock = 0x9320;  // where the BIN validation block starts

const ResizeCase kResizeCases[] = {
    {"grow", 3000, 5000},
    {"grow_from_one_byte", 1, 700},
    {"grow_across_the_block", kBlock + 100, kBlock + 3000},
    {"shrink", 5000, 3000},
    {"shrink_to_one_byte", 700, 1},
    {"shrink_across_the_block", kBlock + 2000, kBlock + 100},
    {"shrink_before_the_block", kBlock + 2000, 30000},
    {"equal", 4000, 4000},
    {"grow_past_a_read_chunk", 1000, 1000 + (1u << 20) + 5000},
};

class CreateResized : public ppf_test::TempDirTest,
                      public ::testing::WithParamInterface<ResizeCase> {};

// Changes of every kind: runs inside the common part, changed bytes in the grown tail with zero
// bytes among them, a tail that ends in zeros.
Bytes ModifiedFrom(const Bytes& original, std::size_t length, std::mt19937& rng) {
  Bytes modified = original;
  modified.resize(length, 0);
  for (std::size_t i = 0; i < length; i += 1 + rng() % 600) {
    const std::size_t n = std::min<std::size_t>(length - i, 1 + rng() % 40);
    for (std::size_t j = i; j < i + n; ++j)
      modified[j] = static_cast<unsigned char>(rng() % 3 == 0 ? 0 : rng());
  }
  if (length > original.size() && length >= 10) std::fill(modified.end() - 10, modified.end(), 0);
  // A run across the border of the tail's first 1 MiB read.
  const std::size_t border = original.size() + (1u << 20);
  if (length > border + 3)
    std::fill(modified.begin() + border - 3, modified.begin() + border + 3, 0xAA);
  return modified;
}

TEST_P(CreateResized, MatchesTheOptimumAndAppliesToTheOriginal) {
  const ResizeCase& c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(c.original_length * 31 + c.modified_length));
  const Bytes original = ppf_test::Random(rng, c.original_length);
  const Bytes modified = ModifiedFrom(original, c.modified_length, rng);
  Bytes work = original;  // what a window job would hand over as its working copy
  work.resize(c.modified_length, 0);
  WriteFile(Path("a"), original);
  WriteFile(Path("b"), modified);

  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undo data" : "no undo data");
    ppf::CreateOptions options;
    options.resize = true;
    options.undo = undo;
    const ppf::Status made = ppf::CreatePatch(Path("a"), Path("b"), Path("p.ppf"), options);
    ASSERT_TRUE(made.ok()) << made.what;
    const Bytes patch = ReadFile(Path("p.ppf"));
    EXPECT_EQ(patch.size(), 60 + ppf::kValidationSize + OptimalRecordBytes(work, modified, undo));

    // The block is the original's own (zeros only past its end), whatever was cut.
    Bytes block(ppf::kValidationSize, 0);
    for (std::size_t i = 0; i < block.size() && kBlock + i < original.size(); ++i)
      block[i] = original[kBlock + i];
    ASSERT_GE(patch.size(), 60 + block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), patch.begin() + 60));

    // On the original: the modified bytes, then what is left of the original past them.
    WriteFile(Path("t"), original);
    ppf::Status applied = ppf::ApplyPatch(Path("p.ppf"), Path("t"), ppf::Direction::kApply);
    ASSERT_TRUE(applied.ok()) << applied.what;
    Bytes expected = modified;
    if (original.size() > modified.size())
      expected.insert(expected.end(), original.begin() + modified.size(), original.end());
    EXPECT_TRUE(ReadFile(Path("t")) == expected);
    if (undo) {
      applied = ppf::ApplyPatch(Path("p.ppf"), Path("t"), ppf::Direction::kUndo);
      ASSERT_TRUE(applied.ok()) << applied.what;
      Bytes restored = original;  // a grown file keeps its length, with zeros where it grew
      restored.resize(std::max(original.size(), modified.size()), 0);
      EXPECT_TRUE(ReadFile(Path("t")) == restored);
    }

    // The reader sees one record reaching the modified file's last byte.
    ppf::File file;
    ASSERT_TRUE(ppf::File::Open(Path("p.ppf"), ppf::File::Mode::kRead, &file).ok());
    ppf::FileSource source(file);
    ppf::PatchInfo info;
    ASSERT_TRUE(ppf::ReadPatch(source, &info).ok());
    EXPECT_TRUE(info.has_validation);
    EXPECT_EQ(info.has_undo, undo);
    EXPECT_EQ(info.image_end, c.modified_length);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateResized, ::testing::ValuesIn(kResizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
