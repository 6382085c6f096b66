// The checksum lines: the hashes against published vectors, the lines read back as written, the
// apply hooks that check an image before and after, and the words for a file a patch refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ppf/apply.h"
#include "ppf/create.h"
#include "ppf/explain.h"
#include "ppf/reader.h"
#include "ppf/sums.h"
#include "test_files.h"

namespace {

using ppf_test::Bytes;
using ppf_test::ReadFile;
using ppf_test::WriteFile;

// Tests write their files through Path(), in the fixture's temporary directory, and take the
// checksums of a whole file with Of(), so expected sums are computed from the very bytes on disk.
class Sums : public ppf_test::TempDirTest {
 protected:
  // Hashes the named file as one piece from offset 0 to its end. The checks are EXPECT because
  // ASSERT needs a function returning void; after a failure the function still returns, and the
  // sums it gives then mean nothing.
  ppf::FileSums Of(const std::string& name) {
    ppf::File f;
    EXPECT_TRUE(ppf::File::Open(Path(name), ppf::File::Mode::kRead, &f).ok());
    ppf::FileSums sums;
    EXPECT_TRUE(ppf::SumsOf({{&f, 0, f.size()}}, &sums).ok());
    return sums;
  }
};

TEST_F(Sums, MatchThePublishedVectors) {
  // The digests are lower-case hex, the form HexOf gives. The text is a std::string so that the
  // million-byte vector can be built in place.
  struct Vector {
    std::string text;
    const char* crc32;
    const char* md5;
    const char* sha1;
  };
  const Vector vectors[] = {
      {"", "00000000", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "352441c2", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"123456789", "cbf43926", "25f9e794323b453885f5181f1b624d0b",
       "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
      // Past one read block of the hashing threads.
      {std::string(1000000, 'a'), "dc25bfbc", "7707d6ae4e027c70eea2a935c2296f21",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Vector& v : vectors) {
    // Only the first ten characters go into the trace, or a failure on the long vector would print
    // a million letters.
    SCOPED_TRACE(v.text.substr(0, 10));
    WriteFile(Path("f"), Bytes(v.text.begin(), v.text.end()));
    const ppf::FileSums s = Of("f");
    // HexOf takes bytes in the order they are printed, so the number is split high byte first:
    // 0x352441c2 for "abc" becomes 35 24 41 c2. Passing the integer's own memory would give
    // c2412435 on a little-endian machine.
    const unsigned char crc[4] = {static_cast<unsigned char>(s.crc32 >> 24),
                                  static_cast<unsigned char>(s.crc32 >> 16),
                                  static_cast<unsigned char>(s.crc32 >> 8),
                                  static_cast<unsigned char>(s.crc32)};
    EXPECT_EQ(s.size, v.text.size());
    EXPECT_EQ(ppf::HexOf(crc, 4), v.crc32);
    EXPECT_EQ(ppf::HexOf(s.md5.data(), 16), v.md5);
    EXPECT_EQ(ppf::HexOf(s.sha1.data(), 20), v.sha1);
  }
}

TEST_F(Sums, ALongStreamOfPiecesHashesAsOneFile) {
  std::mt19937 rng(5);
  // The length, 3,145,745 bytes, is 17 more than a multiple of 64, so MD5 and SHA-1 both end on a
  // partly filled block.
  const Bytes a = ppf_test::Random(rng, (3 << 20) + 17);
  WriteFile(Path("a"), a);
  ppf::File f;
  ASSERT_TRUE(ppf::File::Open(Path("a"), ppf::File::Mode::kRead, &f).ok());
  ppf::FileSums whole, pieces;
  ASSERT_TRUE(ppf::SumsOf({{&f, 0, f.size()}}, &whole).ok());
  // A piece is a file, a begin and an end offset, not a length. These three meet without gap or
  // overlap: 1,000, then 2,096,152, then 1,048,593 bytes. The first break falls inside a 64-byte
  // hash block (1000 = 15 * 64 + 40), so the hash state has to carry over from piece to piece.
  ASSERT_TRUE(ppf::SumsOf({{&f, 0, 1000}, {&f, 1000, 2u << 20}, {&f, 2u << 20, f.size()}}, &pieces).ok());
  EXPECT_EQ(whole, pieces);
}

TEST_F(Sums, LinesReadBackAfterAnyTextAndNotFromAPartOfThem) {
  ppf::PatchSums sums;
  sums.original_name = "game.bin";
  sums.result_name = "game\nmod.bin";  // a line break in a name cannot break the lines
  sums.original.size = 734003200;
  // The leading zero digit has to survive: the lines must show eight digits, 01abcdef.
  sums.original.crc32 = 0x01ABCDEF;
  sums.original.md5.fill(0x11);
  sums.original.sha1.fill(0xEE);
  sums.result = sums.original;
  // The two files share their hashes and differ in size, so the size tells one block of lines from
  // the other.
  sums.result.size = 5;
  // The texts differ in how they end: one stops without a line break, another ends in CR LF. The
  // lines must be found again after either.
  for (const std::string text : {"", "Greetings", "Line one\r\nLine two\r\n"}) {
    SCOPED_TRACE(text);
    const std::string diz = ppf::WithSumsLines(text, sums);
    // The caller's text stays in front, byte for byte.
    EXPECT_EQ(diz.compare(0, text.size(), text), 0);
    ppf::PatchSums back;
    ASSERT_TRUE(ppf::ParseSums(diz, &back)) << diz;
    EXPECT_EQ(back.original, sums.original);
    EXPECT_EQ(back.result, sums.result);
    EXPECT_EQ(back.original_name, "game.bin");
    // The name does not come back as it was given: its line break was written as a question mark.
    EXPECT_EQ(back.result_name, "game?mod.bin");
    // One line short, or a figure spoiled: none.
    EXPECT_FALSE(ppf::ParseSums(diz.substr(0, diz.find("Patched file")), &back));
    std::string spoiled = diz;
    // "CRC32: " is seven characters long, so this hits the first digit of the first CRC32, the
    // original's: 01abcdef becomes x1abcdef, which is no hex number.
    spoiled.replace(spoiled.find("CRC32: ") + 7, 1, "x");
    EXPECT_FALSE(ppf::ParseSums(spoiled, &back));
  }
  EXPECT_EQ(ppf::SumsLines(sums),
            "Original file: game.bin\n"
            "  Size:  734003200 bytes\n"
            "  CRC32: 01abcdef\n"
            "  MD5:   11111111111111111111111111111111\n"
            "  SHA-1: eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\n"
            "Patched file: game?mod.bin\n"
            "  Size:  5 bytes\n"
            "  CRC32: 01abcdef\n"
            "  MD5:   11111111111111111111111111111111\n"
            "  SHA-1: eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\n");
}

// The hooks of apply: a refusal before leaves the image alone, one after puts it back.
TEST_F(Sums, ApplyChecksTheImageBeforeAndTheResultAfterAndPutsItBack) {
  std::mt19937 rng(9);
  const Bytes a = ppf_test::Random(rng, 50000);
  Bytes b = a;
  // The changes sit near the start and on the very last byte of the 50,000. XOR with a non-zero
  // value makes sure each byte really differs.
  b[10] ^= 1;
  b[49999] ^= 2;
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), {}).ok());
  const ppf::FileSums of_a = Of("a"), of_b = Of("b");

  struct Case {
    const char* name;
    ppf::FileSums before, after;
    bool ok;
    const char* says;
  };
  // Size, CRC32 and MD5 stay right and one bit of the SHA-1 is off, so the check after applying
  // has to refuse on the SHA-1 alone.
  ppf::FileSums wrong = of_b;
  wrong.sha1[0] ^= 1;
  const Case cases[] = {
      {"both_match", of_a, of_b, true, ""},
      {"image_is_not_the_original", of_b, of_b, false, "SHA-1"},
      {"result_is_not_the_expected_one", of_a, wrong, false, "the file is unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh original, since a successful apply leaves the modified bytes
    // in the file.
    WriteFile(Path("t"), a);
    ppf::ApplyOptions options;
    int asked = 0;
    // The hooks hold references to this iteration's counter and case, which outlive the ApplyPatch
    // call below. The status a hook returns decides whether the apply goes on.
    options.check_before = [&](const ppf::PatchInfo&, const ppf::File& image) {
      ++asked;
      return ppf::CheckSums(image, c.before);
    };
    options.check_after = [&](const ppf::PatchInfo&, const ppf::File& image) {
      ++asked;
      return ppf::CheckSums(image, c.after);
    };
    const ppf::Status s = ppf::ApplyPatch(Path("p"), Path("t"), ppf::Direction::kApply, options);
    EXPECT_EQ(s.ok(), c.ok) << s.ToString();
    EXPECT_NE(s.ToString().find(c.says), std::string::npos) << s.ToString();
    // Both kinds of refusal must leave the original bytes, also the late one, which comes when the
    // result has already been made.
    EXPECT_EQ(ReadFile(Path("t")), c.ok ? b : a);
    // A refusal before applying means the second hook is not asked, so one call; the other cases
    // reach both. The std::string makes this a comparison of text, not of pointers.
    EXPECT_EQ(asked, c.name == std::string("image_is_not_the_original") ? 1 : 2);
  }
}

// What a refused file is, in words: raw against ISO by sizes, by the sync pattern with the
// validation block under the other layout, another dump of the same size, another size.
TEST_F(Sums, ARefusedFileIsExplained) {
  const std::uint64_t sectors = 40;
  // A raw image: each sector the sync pattern, a 4-byte header, then 2,048 bytes of user data
  // and 288 of error correction; the ISO holds the user data alone.
  std::mt19937 rng(11);
  // The ISO has 40 * 2,048 = 81,920 bytes and the raw image 40 * 2,352 = 94,080, the sizes quoted
  // in the expected messages.
  Bytes iso = ppf_test::Random(rng, sectors * 2048), raw;
  const unsigned char sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  for (std::uint64_t s = 0; s < sectors; ++s) {
    raw.insert(raw.end(), sync, sync + 12);
    // All sectors get the same header, and the last 288 bytes are filler, not computed codes.
    raw.insert(raw.end(), {0, 2, 0x16, 1});
    raw.insert(raw.end(), iso.begin() + s * 2048, iso.begin() + (s + 1) * 2048);
    raw.insert(raw.end(), 288, 0x55);
  }
  Bytes raw_changed = raw, iso_changed = iso, raw_other = raw;
  // In the raw image byte 20,000 is byte 1,184 of sector 8, and in the ISO byte 1,568 of sector 9:
  // user data in both, though not the same place on the disc.
  raw_changed[20000] ^= 1;
  iso_changed[20000] ^= 1;
  // Byte 37,669 is byte 37 of sector 16, within the user data. The size stays the same, so the
  // contents alone can give this file away, and the change must lie where the patch checks them.
  raw_other[0x9320 + 5] ^= 1;
  const Bytes raw_longer = [&] { Bytes r = raw; r.push_back(0); return r; }();
  WriteFile(Path("raw"), raw);
  WriteFile(Path("iso"), iso);
  WriteFile(Path("raw2"), raw_changed);
  WriteFile(Path("iso2"), iso_changed);
  WriteFile(Path("raw_other"), raw_other);
  WriteFile(Path("raw_longer"), raw_longer);

  // Makes the patch `name` from one image to another, with checksum lines in its file id when
  // `sums` is set. A failed ASSERT in here leaves this lambda, not the test.
  const auto patch = [&](const char* from, const char* to, const char* name, bool sums) {
    ppf::CreateOptions options;
    if (sums) {
      // The lines are added to the text already there, and the sums are taken from the files
      // themselves while the patch is being created.
      options.complete_file_id = [&](std::string* text) {
        ppf::PatchSums s;
        s.original_name = from;
        s.result_name = to;
        s.original = Of(from);
        s.result = Of(to);
        *text = ppf::WithSumsLines(*text, s);
        return ppf::Status{};
      };
    }
    ASSERT_TRUE(ppf::CreatePatch(Path(from), Path(to), Path(name), options).ok());
  };
  // Each layout gets a patch without sums and one with them. The expected answers for the first
  // kind name no file sizes; those for the second can.
  patch("raw", "raw2", "for_raw", false);
  patch("iso", "iso2", "for_iso", false);
  patch("raw", "raw2", "for_raw_sums", true);
  patch("iso", "iso2", "for_iso_sums", true);

  struct Case {
    const char* patch;
    const char* image;
    const char* says;
  };
  // Each text is a part of the explanation that must occur in it, not the whole answer.
  const Case cases[] = {
      {"for_raw", "iso", "the patch was made for a raw image (2,352-byte sectors) and this file "
                         "is an ISO (2,048-byte sectors)"},
      {"for_iso", "raw", "the patch was made for an ISO (2,048-byte sectors) and this file is a "
                         "raw image (2,352-byte sectors)"},
      {"for_raw_sums", "iso", "the patch expects a file of 94,080 bytes and this file has 81,920 "
                              "bytes: the patch was made for a raw image (2,352-byte sectors) and "
                              "this file is an ISO (2,048-byte sectors) of the same 40 sectors"},
      {"for_iso_sums", "raw", "the patch was made for an ISO (2,048-byte sectors) and this file "
                              "is a raw image"},
      {"for_raw_sums", "raw_other", "this file has the size the patch expects (94,080 bytes) but "
                                    "other contents where the patch checks them: it is another "
                                    "version or dump of the file"},
      {"for_raw_sums", "raw_longer", "the patch expects a file of 94,080 bytes and this file has "
                                     "94,081 bytes"},
      {"for_raw", "raw_other", "it is another file, or another version or dump of it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.patch) + " on " + c.image);
    // The second call is there to print the full explanation when the expected part is not found.
    EXPECT_NE(ppf::ExplainWrongFile(Path(c.patch), Path(c.image), ppf::Direction::kApply).find(c.says),
              std::string::npos)
        << ppf::ExplainWrongFile(Path(c.patch), Path(c.image), ppf::Direction::kApply);
  }
}

}  // namespace
