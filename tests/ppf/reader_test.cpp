// The patch reader and applier on hand-built patches of every version, and on broken ones.
#include <gtest/gtest.h>

#include <cstring>

#include "ppf/apply.h"
#include "ppf/create.h"
#include "ppf/reader.h"
#include "test_files.h"

namespace {

using ppf_test::AppendLe;
using ppf_test::Bytes;
using ppf_test::ReadFile;
using ppf_test::WriteFile;

void Append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
// Pads with spaces to the fixed 50 bytes of the header field. A longer text is cut to 50, so the
// fields after it keep their offsets.
std::string Description(const std::string& text) {
  std::string d = text;
  d.resize(50, ' ');
  return d;
}

ppf::Status Read(const Bytes& patch, ppf::PatchInfo* info) {
  ppf::MemorySource source(patch.data(), patch.size());
  return ppf::ReadPatch(source, info);
}

// Lays out a 56-byte header (5 magic, 1 method, 50 description), then each record as a 4-byte
// position, a length byte and the data. Records go out in the order given, neither sorted nor
// merged.
Bytes Patch1(const std::vector<std::pair<std::uint32_t, std::string>>& records) {
  Bytes p;
  Append(p, "PPF10");
  p.push_back(0);
  Append(p, Description("one"));
  for (const auto& [at, data] : records) {
    AppendLe(p, at, 4);
    // The length has a single byte, so data must stay at 255 bytes or fewer: 256 would be written
    // as 0 with all 256 bytes still following.
    p.push_back(static_cast<unsigned char>(data.size()));
    Append(p, data);
  }
  return p;
}

// Adds the original's size and the validation block to the version 1 layout, so with a 1024-byte
// block the records start at 5 + 1 + 50 + 4 + 1024 = 1084. The block's length is not checked here.
// A null `diz` leaves the file description out, while an empty one still writes both markers and a
// zero length.
Bytes Patch2(std::uint32_t original_size, const Bytes& block,
             const std::vector<std::pair<std::uint32_t, std::string>>& records,
             const std::string* diz) {
  Bytes p;
  Append(p, "PPF20");
  p.push_back(1);
  Append(p, Description("two"));
  AppendLe(p, original_size, 4);
  p.insert(p.end(), block.begin(), block.end());
  for (const auto& [at, data] : records) {
    AppendLe(p, at, 4);
    p.push_back(static_cast<unsigned char>(data.size()));
    Append(p, data);
  }
  if (diz != nullptr) {
    Append(p, "@BEGIN_FILE_ID.DIZ" + *diz + "@END_FILE_ID.DIZ");
    // The length comes last, after the end marker, and takes four bytes here.
    AppendLe(p, diz->size(), 4);
  }
  return p;
}

class Reader : public ppf_test::TempDirTest {};

TEST_F(Reader, ReadsAndAppliesVersionOne) {
  // The second record starts at 12, beyond the 8-byte target, so applying must grow the file to 13
  // bytes and fill 8 to 11 with zeros.
  const Bytes patch = Patch1({{2, "xy"}, {12, "z"}});
  ppf::PatchInfo info;
  ASSERT_TRUE(Read(patch, &info).ok());
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.record_count, 2u);
  EXPECT_EQ(info.bytes_changed, 3u);
  EXPECT_FALSE(info.has_validation);
  WriteFile(Path("p"), patch);
  WriteFile(Path("t"), Bytes(8, '.'));
  ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).ok());
  // The zeros are added as a counted string because a literal holding them would end at the first
  // one.
  const std::string expected = std::string("..xy....") + std::string(4, '\0') + "z";
  EXPECT_EQ(ReadFile(Path("t")), Bytes(expected.begin(), expected.end()));
  // Version 1 records carry only the new bytes, so there is nothing to restore from.
  EXPECT_EQ(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kUndo).error,
            ppf::Error::kNoUndoData);
}

TEST_F(Reader, VersionTwoChecksBlockAndSizeAndReadsItsDescription) {
  std::mt19937 rng(2);
  const Bytes image = ppf_test::Random(rng, 0x9320 + 1024 + 10);
  const Bytes block(image.begin() + 0x9320, image.begin() + 0x9320 + 1024);
  const std::string diz = "made by hand";
  const Bytes patch = Patch2(static_cast<std::uint32_t>(image.size()), block, {{5, "AB"}}, &diz);
  ppf::PatchInfo info;
  ASSERT_TRUE(Read(patch, &info).ok());
  EXPECT_EQ(info.version, 2);
  EXPECT_TRUE(info.has_file_id);
  EXPECT_EQ(info.file_id, diz);
  EXPECT_EQ(info.record_count, 1u);
  WriteFile(Path("p"), patch);

  Bytes wrong_size = image;
  // The extra byte lies behind the block, which still matches, so only the size comparison can
  // refuse this file.
  wrong_size.push_back(0);
  WriteFile(Path("t"), wrong_size);
  EXPECT_EQ(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).error,
            ppf::Error::kWrongFile);
  EXPECT_EQ(ReadFile(Path("t")), wrong_size);

  WriteFile(Path("t"), image);
  ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).ok());
  Bytes expected = image;
  expected[5] = 'A';
  expected[6] = 'B';
  EXPECT_EQ(ReadFile(Path("t")), expected);
}

TEST_F(Reader, WrongFileIsRefusedAndLeftAlone) {
  std::mt19937 rng(3);
  const Bytes a = ppf_test::Random(rng, 0x9320 + 2048);
  Bytes b = a;
  // Byte 0 is outside the block, so the block is the same in both images.
  b[0] ^= 1;
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), {}).ok());
  Bytes other = a;
  // The patch does not touch this byte, so only a comparison of all 1024 block bytes notices the
  // difference.
  other[0x9320 + 1023] ^= 0x80;  // the last byte of the block
  WriteFile(Path("t"), other);
  EXPECT_EQ(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).error,
            ppf::Error::kWrongFile);
  EXPECT_EQ(ReadFile(Path("t")), other);
  // A file too short to hold the block: its missing bytes count as zeros, which differ here.
  WriteFile(Path("t"), Bytes(a.begin(), a.begin() + 0x9320 + 10));
  EXPECT_EQ(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).error,
            ppf::Error::kWrongFile);
}

// The changes lie within the block, so applying alters the very bytes that validation looks at.
// Undo therefore has to expect the block as patched, while apply expects it as it was in the
// original.
TEST_F(Reader, UndoChecksThePatchedStateOfTheBlock) {
  std::mt19937 rng(4);
  const Bytes a = ppf_test::Random(rng, 0x9320 + 2048);
  Bytes b = a;
  for (int i = 0; i < 40; ++i) b[0x9320 + 500 + i] ^= 0x5A;  // inside the block
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  ppf::CreateOptions options;
  options.undo = true;
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
  // Undo of an unpatched image: refused.
  WriteFile(Path("t"), a);
  EXPECT_EQ(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kUndo).error,
            ppf::Error::kWrongFile);
  // Apply, then undo: back to the original.
  ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply).ok());
  EXPECT_EQ(ReadFile(Path("t")), b);
  // Works on the file the apply above has just changed, so the two calls must keep this order.
  ASSERT_TRUE(ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kUndo).ok());
  EXPECT_EQ(ReadFile(Path("t")), a);
}

TEST_F(Reader, BrokenPatchesAreRefusedAndChangeNothing) {
  std::mt19937 rng(6);
  const Bytes a = ppf_test::Random(rng, 40000);
  Bytes b = a;
  // Thirty single-byte changes, far enough apart to give one record each. With undo data a record
  // takes 8 + 1 + 1 + 1 = 11 bytes. The last change is at 28913, before the block at 37664.
  for (int i = 0; i < 30; ++i) b[static_cast<std::size_t>(i) * 997] ^= 0x33;
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  ppf::CreateOptions options;
  options.undo = true;
  options.has_file_id = true;
  options.file_id = "text";
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
  const Bytes good = ReadFile(Path("p"));

  struct Case {
    const char* name;
    Bytes patch;
    ppf::Error error;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, ppf::Error::kNotAPatch});
  cases.push_back({"magic_only", Bytes(good.begin(), good.begin() + 5), ppf::Error::kTruncated});
  cases.push_back({"half_header", Bytes(good.begin(), good.begin() + 30), ppf::Error::kTruncated});
  cases.push_back({"half_block", Bytes(good.begin(), good.begin() + 500), ppf::Error::kTruncated});
  // Each case below starts again from the good patch, so that it holds one fault only.
  Bytes bad = good;
  bad[3] = '4';
  cases.push_back({"version_4", bad, ppf::Error::kNotAPatch});
  bad = good;
  // 1 is the method byte that goes with version 2, as in Patch2, and here it follows a version 3
  // magic.
  bad[5] = 1;
  cases.push_back({"method_mismatch", bad, ppf::Error::kNotAPatch});
  bad = good;
  // The flag is the third byte after the 56 bytes of magic, method and description.
  bad[58] = 7;
  cases.push_back({"undo_flag_7", bad, ppf::Error::kCorrupt});
  bad = good;
  // Records start at 60 + 1024 = 1084, and the length byte follows the 8-byte position.
  bad[1084 + 8] = 0;
  cases.push_back({"record_of_length_0", bad, ppf::Error::kCorrupt});
  bad = good;
  // With undo data this record would need 9 + 2 * 255 = 519 bytes, but only 30 * 11 + 40 = 370
  // follow the block.
  bad[1084 + 8] = 255;
  cases.push_back({"record_past_the_end", bad, ppf::Error::kTruncated});
  // The description takes 40 bytes: 36 for markers and length, 4 for the text. Taking off 46 in
  // all removes it and the last 6 bytes of the final 11-byte record.
  bad = Bytes(good.begin(), good.end() - 40 - 36 + 30);  // cut inside the records, no diz
  cases.push_back({"cut_in_a_record", bad, ppf::Error::kTruncated});
  bad = good;
  // Positions are little-endian, so this is the highest byte. The first change is at 0, which
  // makes the position exactly 2^63.
  bad[1084 + 7] = 0x80;  // position 2^63
  cases.push_back({"huge_position", bad, ppf::Error::kCorrupt});

  // Written once for all cases: each one relies on those before it having left the target alone.
  WriteFile(Path("t"), a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ppf::PatchInfo info;
    EXPECT_EQ(Read(c.patch, &info).error, c.error);
    WriteFile(Path("bad"), c.patch);
    // Applying must report the same error as reading alone, before it writes anything to the
    // target.
    EXPECT_EQ(ppf::ApplyPatch(Path("bad"), Path("t"), ppf::Direction::kApply).error, c.error);
    EXPECT_EQ(ReadFile(Path("t")), a);
  }
}

TEST_F(Reader, EveryPrefixOfAPatchIsHandledSafely) {
  std::mt19937 rng(8);
  const Bytes a = ppf_test::Random(rng, 3000);
  Bytes b = a;
  for (int i = 0; i < 20; ++i) b[static_cast<std::size_t>(i) * 149] ^= 0x0F;
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  ppf::CreateOptions options;
  options.undo = true;
  // Without the block the header is 60 bytes, and the whole patch is 60 + 20 * 11 + 37 = 317
  // bytes, short enough to try every cut.
  options.validation = false;
  options.has_file_id = true;
  options.file_id = "x";
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
  const Bytes good = ReadFile(Path("p"));
  ppf::PatchInfo full;
  ASSERT_TRUE(Read(good, &full).ok());
  EXPECT_TRUE(full.has_file_id);
  for (std::size_t n = 0; n < good.size(); ++n) {
    // A prefix copied to the heap, so that a sanitizer sees an over-read.
    std::vector<unsigned char> prefix(good.begin(), good.begin() + static_cast<long>(n));
    ppf::PatchInfo info;
    const ppf::Status s = Read(prefix, &info);
    // A prefix can be a valid patch in itself: 71 bytes, for example, hold the header and exactly
    // one record.
    if (s.ok()) {
      // Cut at a record boundary, or before the file description.
      EXPECT_LE(info.record_count, full.record_count) << n;
      // Even the longest prefix lacks the last byte of the description's length, so no description
      // may be reported.
      EXPECT_FALSE(info.has_file_id) << n;
    } else {
      EXPECT_TRUE(s.error == ppf::Error::kTruncated || s.error == ppf::Error::kNotAPatch ||
                  s.error == ppf::Error::kCorrupt)
          << n;  // the start of a cut file description reads as a bad record
    }
  }
}

TEST_F(Reader, ShowsDescriptionFlagsAndFileId) {
  WriteFile(Path("a"), Bytes(10, 0));
  WriteFile(Path("b"), Bytes(10, 1));
  ppf::CreateOptions options;
  options.description = "Title";
  options.image_type = ppf::ImageType::kGi;
  options.has_file_id = true;
  // 3072 is 0x0C00, whose low byte is zero, so a reader that took only one byte of the length
  // would find an empty text.
  options.file_id = std::string(3072, 'z');
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), options).ok());
  const Bytes p = ReadFile(Path("p"));
  ppf::PatchInfo info;
  ASSERT_TRUE(Read(p, &info).ok());
  EXPECT_EQ(info.version, 3);
  // The description comes back with its padding, not trimmed.
  EXPECT_EQ(info.description, Description("Title"));
  EXPECT_EQ(info.image_type, ppf::ImageType::kGi);
  // This image type moves the block from the 0x9320 used in the tests above.
  EXPECT_EQ(info.validation_offset, 0x80A0u);
  // Validation is on by default, and the patch carries a block even though these 10-byte images
  // end long before its offset.
  EXPECT_TRUE(info.has_validation);
  EXPECT_FALSE(info.has_undo);
  // All ten bytes differ and are adjacent, so they share one record.
  EXPECT_EQ(info.record_count, 1u);
  EXPECT_EQ(info.bytes_changed, 10u);
  EXPECT_EQ(info.file_id, std::string(3072, 'z'));
}

}  // namespace
