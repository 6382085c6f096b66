// A pair whose best records stay undecided over megabytes (5 changed bytes in every 7: cuts
// that never settle until the end) makes the packer compare stretches of the files again. The
// patch must still be the smallest possible, and apply and undo exactly.
#include <gtest/gtest.h>

#include "ppf/apply.h"
#include "ppf/create.h"
#include "test_files.h"

namespace {

using ppf_test::Bytes;

class CreateRescan : public ppf_test::TempDirTest {};

TEST_F(CreateRescan, LongUndecidedStretchesStaySmallestAndApply) {
  std::mt19937 rng(5);
  const std::size_t length = (std::size_t{16} << 20) + 3;
  const Bytes a = ppf_test::Random(rng, length);
  Bytes b = a;
  for (std::size_t i = 0; i < length; ++i) {
    if (i % 7 < 5) b[i] = static_cast<unsigned char>(a[i] ^ 0x5a);
  }
  ppf_test::WriteFile(Path("a"), a);
  ppf_test::WriteFile(Path("b"), b);
  for (bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undo" : "no undo");
    ppf::CreateOptions options;
    options.undo = undo;
    ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
    const std::uint64_t size = ppf_test::ReadFile(Path("p")).size();
    const std::uint64_t optimum = 60 + 1024 + ppf_test::OptimalRecordBytes(a, b, undo);
    if (size != optimum + 36) {  // 36: a file description, see there
      EXPECT_EQ(size, optimum);
    }

    ppf_test::WriteFile(Path("t"), a);
    ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).ok());
    EXPECT_TRUE(ppf_test::ReadFile(Path("t")) == b);
    if (undo) {
      ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kUndo).ok());
      EXPECT_TRUE(ppf_test::ReadFile(Path("t")) == a);
    }
  }
}

TEST_F(CreateRescan, AStretchAcrossTheOriginalsEndIsComparedAgainstItsZeros) {
  // Made with resize: the original ends half-way, and the undecided stretch runs on past its end,
  // where the modified file is compared against the zeros the original is extended with.
  std::mt19937 rng(6);
  const std::size_t length = (std::size_t{16} << 20) + 5;
  const std::size_t half = length / 2;
  const Bytes a = ppf_test::Random(rng, half);
  Bytes extended = a;
  extended.resize(length, 0);
  Bytes b(length);
  for (std::size_t i = 0; i < length; ++i) {
    const bool changed = i % 7 < 5;
    b[i] = i < half ? static_cast<unsigned char>(changed ? a[i] ^ 0x5a : a[i])
                    : static_cast<unsigned char>(changed ? 0x5b : 0);
  }
  ppf_test::WriteFile(Path("a"), a);
  ppf_test::WriteFile(Path("b"), b);
  ppf::CreateOptions options;
  options.resize = true;
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
  const std::uint64_t size = ppf_test::ReadFile(Path("p")).size();
  const std::uint64_t optimum = 60 + 1024 + ppf_test::OptimalRecordBytes(extended, b, false);
  if (size != optimum + 36) {
    EXPECT_EQ(size, optimum);
  }

  ppf_test::WriteFile(Path("t"), a);
  ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).ok());
  EXPECT_TRUE(ppf_test::ReadFile(Path("t")) == b);
}

}  // namespace
