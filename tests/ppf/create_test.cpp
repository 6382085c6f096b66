// Whole patch files: their exact sizes against the optimum, their bytes, and the rules around
// writing them (temporary file, refusals, replacing an earlier patch).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <cstring>

#include "ppf/apply.h"
#include "ppf/create.h"
#include "ppf/reader.h"
#include "pack_cases.h"
#include "test_files.h"

namespace {

using ppf_test::Bytes;
using ppf_test::OptimalRecordBytes;
using ppf_test::ReadFile;
using ppf_test::WriteFile;

using ppf_test::ChangedRun;
using ppf_test::PackCase;

// Each case gives an image length, the runs to change and the record bytes expected with and
// without undo data, so the packer is held to fixed numbers as well as to the oracle.
class PackSizes : public ppf_test::TempDirTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PackSizes, PatchHasTheExactOptimalSize) {
  const PackCase& c = GetParam();
  Bytes a(c.image_length, 0x11);
  // 0x11 and 0xEE differ, so each byte of a run counts as changed and none outside a run does;
  // record sizes then depend only on where the runs lie.
  Bytes b = a;
  for (const ChangedRun& r : c.runs)
    for (std::size_t i = 0; i < r.length; ++i) b[r.offset + i] = 0xEE;
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  for (bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "with undo data" : "without undo data");
    const std::uint64_t expected = undo ? c.records_undo : c.records;
    // Checked before the packer runs, so a wrong table entry stops the test here and is not taken
    // for a packing error.
    ASSERT_EQ(OptimalRecordBytes(a, b, undo), expected) << "the table disagrees with the oracle";
    ppf::CreateOptions options;
    options.undo = undo;
    ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
    // 60 bytes of header and 1024 of validation block come before the records. A record takes 8
    // bytes of offset, 1 of length and its data, and undo data doubles the data: 100 changed bytes
    // take 109 bytes, or 209 with undo.
    EXPECT_EQ(ReadFile(Path("p")).size(), 60 + 1024 + expected);
  }
}

// The case's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PackSizes, ::testing::ValuesIn(ppf_test::PackCases()),
                         [](const auto& info) { return info.param.name; });

class CreatePatch : public ppf_test::TempDirTest {};

TEST_F(CreatePatch, WritesHeaderValidationRecordsAndDescription) {
  std::mt19937 rng(7);
  // Long enough for the whole 1024-byte block at 0x9320 to come from the image, with no zero
  // padding.
  Bytes a = ppf_test::Random(rng, 0x9320 + 2000);
  Bytes b = a;
  b[10] ^= 0xFF;
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  WriteFile(Path("diz"), Bytes{'h', 'i', '\n'});
  ppf::CreateOptions options;
  options.undo = true;
  options.description = "A description";
  options.has_file_id = true;
  options.file_id = "hi\n";
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
  const Bytes p = ReadFile(Path("p"));

  Bytes expected = {'P', 'P', 'F', '3', '0', 2};
  std::string description = "A description";
  description.resize(50, ' ');
  expected.insert(expected.end(), description.begin(), description.end());
  // Bytes 56 to 59: image type 0 (BIN), validation block present, undo data present, and a zero
  // that ends the 60-byte header.
  expected.insert(expected.end(), {0, 1, 1, 0});
  expected.insert(expected.end(), a.begin() + 0x9320, a.begin() + 0x9320 + 1024);
  // Record at 10, then the record for the last byte.
  auto record = [&](std::uint64_t at) {
    // The offset is stored lowest byte first in eight bytes: 10 becomes 0A and seven zeros, and
    // the last byte's offset, 39663, becomes EF 9A and six zeros. The new byte comes before the
    // old one.
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<unsigned char>(at >> (8 * i)));
    expected.push_back(1);
    expected.push_back(b[at]);
    expected.push_back(a[at]);
  };
  record(10);
  // This byte is the same in both images, yet a record is written for it, so that the patch
  // reaches the end of the image.
  record(a.size() - 1);
  const std::string diz = "@BEGIN_FILE_ID.DIZhi\n@END_FILE_ID.DIZ";
  expected.insert(expected.end(), diz.begin(), diz.end());
  // The length of the text between the markers, lowest byte first: "hi" and a newline make 3.
  expected.insert(expected.end(), {3, 0});
  EXPECT_EQ(p, expected);
}

TEST_F(CreatePatch, ValidationBlockOfAShortImageIsZeroPadded) {
  struct Case {
    ppf::ImageType type;
    std::size_t length;
  };
  // The three lengths leave 100 bytes, none and a single byte of the image inside the block; the
  // remaining 924, 1024 and 1023 bytes must be zeros.
  for (const Case c : {Case{ppf::ImageType::kBin, 0x9320 + 100}, Case{ppf::ImageType::kBin, 50},
                       Case{ppf::ImageType::kGi, 0x80A0 + 1}}) {
    std::mt19937 rng(static_cast<unsigned>(c.length));
    const Bytes a = ppf_test::Random(rng, c.length);
    WriteFile(Path("a"), a);
    ppf::CreateOptions options;
    options.image_type = c.type;
    ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("a"), Path("p"), options).ok());
    const Bytes p = ReadFile(Path("p"));
    ASSERT_GE(p.size(), 1084u);
    // The block's place depends on the image type, so the same image would give another block
    // under the other type.
    const std::size_t at = c.type == ppf::ImageType::kGi ? 0x80A0 : 0x9320;
    Bytes block(1024, 0);
    for (std::size_t i = 0; i < 1024 && at + i < a.size(); ++i) block[i] = a[at + i];
    EXPECT_EQ(Bytes(p.begin() + 60, p.begin() + 1084), block) << c.length;
    EXPECT_EQ(p[56], static_cast<unsigned char>(c.type));
  }
}

TEST_F(CreatePatch, ValidationOffLeavesTheBlockOut) {
  WriteFile(Path("a"), Bytes(100, 1));
  ppf::CreateOptions options;
  options.validation = false;
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("a"), Path("p"), options).ok());
  const Bytes p = ReadFile(Path("p"));
  // The files are equal, so the only record is the one for the last byte: 8 + 1 + 1 = 10 bytes,
  // straight after the header.
  EXPECT_EQ(p.size(), 60u + 10u);
  EXPECT_EQ(p[57], 0);
}

TEST_F(CreatePatch, TailThatReadsLikeAFileDescriptionStillParses) {
  // The last record's data end the patch; make them look like the end of a file description.
  Bytes a(300, 0);
  Bytes b = a;
  const std::string tail = "@BEGIN_FILE_ID.DIZ@END_FILE_ID.DIZ";
  // The markers stop two bytes short of the end. Those two bytes stay zero and read as a
  // description length of 0, so the record data alone look like a complete, empty file
  // description. Size is not checked here, only that the patch still applies exactly.
  std::copy(tail.begin(), tail.end(), b.end() - 2 - static_cast<long>(tail.size()));
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), {}).ok());
  WriteFile(Path("t"), a);
  ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).ok());
  EXPECT_EQ(ReadFile(Path("t")), b);
}

TEST_F(CreatePatch, RefusalsWriteNothingAndKeepAnEarlierPatch) {
  WriteFile(Path("a"), Bytes(100, 1));
  WriteFile(Path("b"), Bytes(100, 2));
  WriteFile(Path("short"), Bytes(99, 2));
  const Bytes earlier = {'o', 'l', 'd'};
  WriteFile(Path("p"), earlier);
  // A hard link is the same file under another name, so comparing path strings would not show that
  // writing to it overwrites an input.
  ASSERT_EQ(link(Path("a").c_str(), Path("a_link").c_str()), 0);
  std::filesystem::create_directory(Path("folder"));

  struct Case {
    std::string original, modified, patch;
    ppf::Error error;
  };
  const Case cases[] = {
      {Path("a"), Path("short"), Path("p"), ppf::Error::kSizeMismatch},
      {Path("missing"), Path("b"), Path("p"), ppf::Error::kNotFound},
      {Path("folder"), Path("b"), Path("p"), ppf::Error::kIsFolder},
      {"", Path("b"), Path("p"), ppf::Error::kEmptyPath},
      {Path("a"), Path("b"), Path("a"), ppf::Error::kSameFile},
      {Path("a"), Path("b"), Path("b"), ppf::Error::kSameFile},
      {Path("a"), Path("b"), Path("a_link"), ppf::Error::kSameFile},
      {Path("a"), Path("b"), Path("no_such_folder/p"), ppf::Error::kCannotCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch + " from " + c.original);
    EXPECT_EQ(ppf::CreatePatch(c.original, c.modified, c.patch, {}).error, c.error);
    // Checked after each case, as the patch path may be the earlier patch or one of the inputs,
    // and all of them must keep their bytes.
    EXPECT_EQ(ReadFile(Path("p")), earlier);
    EXPECT_EQ(ReadFile(Path("a")), Bytes(100, 1));
    EXPECT_EQ(ReadFile(Path("b")), Bytes(100, 2));
  }
  EXPECT_EQ(ppf::CreatePatch(Path("a"), Path("b"), Path("folder"), {}).error,
            ppf::Error::kPatchIsFolder);
  // The full list of names also shows that no temporary file stays behind after a refusal.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "a_link", "b", "folder", "p", "short"}));
  EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
}

TEST_F(CreatePatch, ReplacesAnEarlierPatch) {
  WriteFile(Path("a"), Bytes(100, 1));
  WriteFile(Path("b"), Bytes(100, 2));
  // Longer than the new patch, so bytes left over from the old one would show in the size.
  WriteFile(Path("p"), Bytes(5000, 'x'));
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), {}).ok());
  // All 100 bytes differ and fit one record: 8 + 1 + 100 = 109.
  EXPECT_EQ(ReadFile(Path("p")).size(), 1084u + 109u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "p"}));
}

// The temporary file beside the patch has a longer name than the patch; a patch whose name is
// near the limit of a file name must still be made.
TEST_F(CreatePatch, APatchNameNearTheLengthLimitIsWritten) {
  WriteFile(Path("a"), Bytes(100, 1));
  WriteFile(Path("b"), Bytes(100, 2));
  std::string accents;
  for (int i = 0; i < 124; ++i) accents += "\xC3\xA9";  // 248 bytes of two-byte letters
  // The names are 251 and 252 bytes long, close to the usual limit of 255. In the second, the
  // two-byte letters start at odd offsets, so cutting it after an even number of bytes within them
  // would split a letter.
  for (const std::string& name : {std::string(251, 'p'), "p" + accents + ".pp"}) {
    SCOPED_TRACE(name.size());
    ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path(name), {}).ok());
    EXPECT_EQ(ReadFile(Path(name)).size(), 1084u + 109u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", name}));
    // Removed so that the next round's list of names holds only its own patch.
    std::filesystem::remove(Path(name));
  }
}

TEST_F(CreatePatch, OptionsThatAreTooLongAreRefused) {
  WriteFile(Path("a"), Bytes(10, 1));
  ppf::CreateOptions options;
  options.description = std::string(51, 'd');
  EXPECT_EQ(ppf::CreatePatch(Path("a"), Path("a"), Path("p"), options).error,
            ppf::Error::kDescriptionTooLong);
  // Back at the longest description allowed, so the next refusal can only come from the file
  // description.
  options.description = std::string(50, 'd');
  options.has_file_id = true;
  options.file_id = std::string(3073, 'f');
  EXPECT_EQ(ppf::CreatePatch(Path("a"), Path("a"), Path("p"), options).error,
            ppf::Error::kFileIdTooLong);
  // One byte fewer gives 3072, the longest text accepted.
  options.file_id.pop_back();
  EXPECT_TRUE(ppf::CreatePatch(Path("a"), Path("a"), Path("p"), options).ok());
  // The 36 bytes are the two markers (18 and 16) and the two-byte length around the text; the 10
  // are the last byte's record, as both inputs are the same file.
  EXPECT_EQ(ReadFile(Path("p")).size(), 1084u + 10u + 36u + 3072u);
}

}  // namespace
