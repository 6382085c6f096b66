// Disc images in the library: sector layouts and their codes, the EDC against known values,
// patches made with bytes standing in for the modified image's, and cue sheets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ppf/cdimage.h"
#include "ppf/cdsector.h"
#include "ppf/create.h"
#include "ppf/cuesheet.h"
#include "test_files.h"

namespace {

namespace cd = ppf::cd;
using ppf_test::Bytes;
using ppf_test::ReadFile;
using ppf_test::WriteFile;

// The sector tests work in memory: Sector() builds raw sectors whose codes are random, and the
// layout test classifies them, mends the codes and then spoils them again. The replacement test
// keeps no table of expected bytes. It has CreatePatch make both patches, one from an image with
// the blocks already written in and one from the same blocks passed as options, and compares the
// two files. The cue sheet test writes a sheet to the temporary directory and checks the parsed
// files and tracks.
constexpr unsigned char kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// The seed depends on mode and submode alone, so equal arguments give equal bytes on each call.
// Only the sync, the mode byte and, in mode 2, the two subheader copies are set; address, data and
// codes stay random.
Bytes Sector(unsigned char mode, unsigned char submode = 0, bool copies_agree = true) {
  std::mt19937 rng(mode * 31 + submode);
  Bytes s = ppf_test::Random(rng, cd::kRawSectorSize);
  std::memcpy(s.data(), kSync, sizeof kSync);
  s[15] = mode;
  if (mode == 2) {
    const unsigned char sub[4] = {1, 0, submode, 0};
    std::memcpy(s.data() + 16, sub, 4);
    std::memcpy(s.data() + 20, sub, 4);
    // Byte 22 is the submode in the second copy (20 + 2), so 0x08 there becomes 0x09 while the
    // first copy keeps 0x08.
    if (!copies_agree) s[22] ^= 1;
  }
  return s;
}

TEST(CdSector, LayoutsAndTheirCodes) {
  struct Case {
    const char* what;
    Bytes sector;
    cd::Layout layout;
    // The codes follow the user data: 16 + 2048 = 2064 in Mode 1, 16 + 8 + 2048 = 2072 in Form 1.
    // Form 2 has just a 4-byte EDC at the end, 2352 - 4 = 2348.
    std::size_t codes_at;  // 0: none
  };
  Bytes no_sync = Sector(1);
  // The mode byte still says 1, so this sector shows that a broken sync outweighs the mode.
  no_sync[5] = 0;
  const Case cases[] = {
      {"Mode 1", Sector(1), cd::Layout::kMode1, 2064},
      {"Mode 2 Form 1", Sector(2, 0x08), cd::Layout::kMode2Form1, 2072},
      {"Mode 2 Form 2", Sector(2, 0x20), cd::Layout::kMode2Form2, 2348},
      {"Mode 0", Sector(0), cd::Layout::kMode0, 0},
      {"mode byte 3", Sector(3), cd::Layout::kCorrupt, 0},
      {"subheader copies that differ", Sector(2, 0x08, false), cd::Layout::kCorrupt, 0},
      {"no sync", no_sync, cd::Layout::kNoSync, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cd::LayoutOf(c.sector.data()), c.layout);
    EXPECT_EQ(cd::CodeBytes(c.layout).begin, c.codes_at);
    Bytes s = c.sector;
    if (c.codes_at == 0) {
      EXPECT_FALSE(cd::MendCodes(s.data()));
      EXPECT_EQ(s, c.sector) << "a sector without codes is never written";
      continue;
    }
    EXPECT_FALSE(cd::CodesSound(s.data())) << "random bytes are no codes";
    EXPECT_TRUE(cd::MendCodes(s.data()));
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + c.codes_at, c.sector.begin()))
        << "only the codes change";
    EXPECT_TRUE(cd::CodesSound(s.data()));
    EXPECT_FALSE(cd::MendCodes(s.data())) << "a sound sector needs nothing";
    // Any change of the data makes the codes stale again, the header's address too where the
    // codes cover it.
    for (const std::size_t at : {std::size_t{30}, std::size_t{1000}, c.codes_at - 1}) {
      Bytes changed = s;
      changed[at] ^= 0x40;
      EXPECT_FALSE(cd::CodesSound(changed.data())) << "byte " << at;
    }
    Bytes moved = s;
    moved[12] ^= 1;
    EXPECT_EQ(cd::CodesSound(moved.data()), c.layout != cd::Layout::kMode1)
        << "Mode 1's EDC and parity cover the address, Mode 2's do not";
  }
  Bytes form2 = Sector(2, 0x20);
  std::memset(form2.data() + 2348, 0, 4);
  EXPECT_TRUE(cd::CodesSound(form2.data())) << "a Form 2 sector may leave its EDC out";
}

TEST(CdSector, EdcOfKnownBytes) {
  // Values of the same CRC from a generic CRC library.
  const std::string digits = "123456789";
  EXPECT_EQ(cd::Edc(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()),
            0x6EC2EDC4u);
  Bytes ramp(2048);
  // The cast wraps at 256, so the ramp is 0 to 255 eight times over.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(cd::Edc(ramp.data(), ramp.size()), 0xCD5184E2u);
}

TEST(CdSector, MsfCountsFromTheTwoSecondGap) {
  // Each address is the LBA plus 150 frames, at 75 frames a second: 4350 + 150 = 4500 frames,
  // exactly one minute.
  const struct {
    std::uint64_t lba;
    std::uint32_t m, s, f;
  } cases[] = {{0, 0, 2, 0}, {16, 0, 2, 16}, {74, 0, 2, 74}, {75, 0, 3, 0}, {4350, 1, 0, 0},
               {359849, 79, 59, 74}};
  for (const auto& c : cases) {
    const cd::Msf m = cd::MsfOf(c.lba);
    EXPECT_EQ(m.minutes * 10000 + m.seconds * 100 + m.frames, c.m * 10000 + c.s * 100 + c.f)
        << "LBA " << c.lba;
  }
}

TEST(CdSector, SectorSetSortsAndJoins) {
  cd::SectorSet set(10);
  // With sectors of 10 bytes, byte 35 falls in sector 3. It is added first, so the sorted result
  // can't come from the order of the calls.
  set.AddRange(35, 1);
  set.AddRange(5, 20);  // sectors 0 to 2
  // Bytes 21 and 22 lie in sector 2, which the range before already added; it must be listed once.
  set.AddRange(21, 2);
  // An empty range adds nothing, or sector 9 would appear.
  set.AddRange(99, 0);
  EXPECT_EQ(set.Sectors(), (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

class Replacements : public ppf_test::TempDirTest {};

// A patch made with replacements is byte for byte the patch of the modified image with the
// replacements written into it.
TEST_F(Replacements, PatchIsThatOfTheReplacedImage) {
  std::mt19937 rng(19);
  const Bytes a = ppf_test::Random(rng, 60000);
  Bytes b = a;
  // XOR with a nonzero value changes a byte whatever the random data holds, so these offsets are
  // sure to differ.
  for (const std::size_t at : {100u, 5000u, 5001u, 5002u, 20000u, 40000u, 59999u}) b[at] ^= 0x5A;
  for (std::size_t at = 30000; at < 30600; ++at) b[at] ^= 0x01;
  struct Case {
    const char* what;
    std::vector<ppf::Replacement> blocks;
    bool grow;  // the modified image 3,000 bytes longer, made with resize
  };
  const auto block = [&](std::uint64_t at, std::size_t n, unsigned char fill) {
    return ppf::Replacement{at, Bytes(n, fill)};
  };
  // Blocks made here equal the unmodified image, so 4995 to 5006 cancels the changes at 5000 to
  // 5002 and the patch must not carry them.
  const auto original_bytes = [&](std::uint64_t at, std::size_t n) {
    return ppf::Replacement{at, Bytes(a.begin() + at, a.begin() + at + n)};
  };
  const Case cases[] = {
      {"in an unchanged stretch", {block(1000, 40, 0xAB)}, false},
      {"over a changed run and past it", {block(4990, 20, 0xCD)}, false},
      {"inside a long run", {block(30100, 288, 0x00)}, false},
      {"the original's bytes undo a change", {original_bytes(4995, 12)}, false},
      {"several, touching", {block(10000, 8, 1), block(10008, 8, 2), block(19990, 30, 3)}, false},
      {"at the last byte", {block(59990, 10, 0x77)}, false},
      {"past the original's end", {block(59995, 100, 0x00), block(61000, 280, 0x99)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes modified = b;
    if (c.grow) modified.resize(b.size() + 3000, 0x42);
    Bytes replaced = modified;
    // std::copy checks no bounds, so each block must end inside the image. The furthest ends at
    // 61000 + 280 = 61280, within the 63000 bytes of the grown one.
    for (const ppf::Replacement& r : c.blocks)
      std::copy(r.bytes.begin(), r.bytes.end(), replaced.begin() + r.offset);
    WriteFile(Path("a"), a);
    WriteFile(Path("b"), modified);
    WriteFile(Path("b2"), replaced);
    for (const bool undo : {false, true}) {
      ppf::CreateOptions options;
      options.undo = undo;
      options.resize = c.grow;
      ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b2"), Path("want.ppf"), options).ok());
      // Set only after the expected patch is made, since both calls share these options and that
      // patch must come from the image alone.
      options.replacements = c.blocks;
      ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("got.ppf"), options).ok());
      EXPECT_EQ(ReadFile(Path("got.ppf")), ReadFile(Path("want.ppf"))) << "undo " << undo;
    }
  }
}

class CueSheet : public ppf_test::TempDirTest {};

TEST_F(CueSheet, FilesTracksAndGaps) {
  WriteFile(Path("disc.cue"), [] {
    const std::string text =
        "\xEF\xBB\xBFREM COMMENT \"made by hand\"\r\n"
        "CATALOG 0000000000000\r\n"
        "FILE \"Game (Track 1).bin\" BINARY\r\n"
        "  TRACK 01 MODE2/2352\r\n"
        "    INDEX 01 00:00:00\r\n"
        "file track2.bin motorola\n"
        "  track 2 audio\n"
        "    pregap 00:02:00\n"
        "    index 01 00:00:00\n"
        "  TRACK 03 AUDIO\n"
        "    FLAGS DCP\n"
        "    INDEX 00 03:10:00\n"
        "    INDEX 01 03:12:00\n";
    return Bytes(text.begin(), text.end());
  }());
  std::vector<ppf::CueFile> files;
  // The test writes only the sheet, so reading must succeed without the track files it names.
  ASSERT_TRUE(ppf::ReadCueSheet(Path("disc.cue"), &files).ok());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "Game (Track 1).bin");
  EXPECT_EQ(files[0].path, Path("Game (Track 1).bin"));
  EXPECT_EQ(files[0].type, "BINARY");
  ASSERT_EQ(files[0].tracks.size(), 1u);
  EXPECT_EQ(files[0].tracks[0].mode, "MODE2/2352");
  EXPECT_EQ(files[1].type, "MOTOROLA");
  ASSERT_EQ(files[1].tracks.size(), 2u);
  EXPECT_EQ(files[1].tracks[0].number, 2);
  // Two seconds at 75 frames each.
  EXPECT_EQ(files[1].tracks[0].pregap_frames, 150u);
  EXPECT_EQ(files[1].tracks[1].number, 3);
  EXPECT_TRUE(ppf::IsCueSheetName("a/DISC.Cue"));
  // A bare extension with no name before it doesn't count.
  EXPECT_FALSE(ppf::IsCueSheetName(".cue"));
}

}  // namespace
