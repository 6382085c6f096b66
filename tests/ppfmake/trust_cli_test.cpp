// Runs the real ppfmake on what makes a patch trustworthy: v's replay, c's checksum lines against
// sha1sum and md5sum, and a and u refusing, in words, an image that is not the patch's file,
// leaving it byte for byte as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ppfmake/exit_codes.h"
#include "testsupport/datagen.h"
#include "testsupport/files.h"
#include "testsupport/run.h"

namespace {

using testsupport::ReadText;
using testsupport::WriteText;

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    // A raw image of 40 sectors (sync pattern, header, 2,048 bytes of data, 288 of ECC) and the
    // ISO of the same data; the modified raw image differs in three places.
    const auto data = testsupport::RandomBytes(40 * 2048, 21);
    const std::string sync("\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0", 12);
    for (std::size_t s = 0; s < 40; ++s) {
      raw_ += sync + std::string("\0\2\x16\1", 4);
      raw_.append(reinterpret_cast<const char*>(data.data()) + s * 2048, 2048);
      raw_ += std::string(288, 'U');
    }
    iso_.assign(reinterpret_cast<const char*>(data.data()), data.size());
    modified_ = raw_;
    modified_[100] ^= 1;
    modified_[50000] ^= 1;
    modified_[modified_.size() - 1] ^= 1;
    WriteText(P("game.bin"), raw_);
    WriteText(P("game-mod.bin"), modified_);
    WriteText(P("game.iso"), iso_);
  }

  std::string P(const std::string& name) const { return scratch_ / name; }

  testsupport::RunResult Run(std::vector<std::string> items) {
    items.insert(items.begin(), PPFMAKE_PATH);
    const testsupport::RunResult r = testsupport::RunProgram(items, 60000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out.substr(r.out.size() >= 6 ? r.out.size() - 6 : 0), "Done.\n");
    return r;
  }

  // The first word sha1sum or md5sum prints for a file.
  static std::string Digest(const char* tool, const std::string& path) {
    const testsupport::RunResult r = testsupport::RunProgram({tool, path}, 30000);
    return r.out.substr(0, r.out.find(' '));
  }

  const testsupport::TempDir scratch_{"ppfmake-trust"};
  std::string raw_, iso_, modified_;
};

TEST_F(Trust, ReplayTellsWhetherAPatchTurnsOneFileIntoTheOther) {
  ASSERT_EQ(Run({"c", "--no-check", P("game.bin"), P("game-mod.bin"), P("p.ppf")}).code, 0);
  testsupport::RunResult r = Run({"v", P("game.bin"), P("game-mod.bin"), P("p.ppf")});
  EXPECT_EQ(r.code, ppfmake::kExitOk) << r.err;
  EXPECT_EQ(r.out, "The patch turns " + P("game.bin") + " into " + P("game-mod.bin") + ".\nDone.\n");
  std::string other = modified_;
  other[70000] ^= 1;
  WriteText(P("other.bin"), other);
  r = Run({"v", P("game.bin"), P("other.bin"), P("p.ppf")});
  EXPECT_EQ(r.code, ppfmake::kExitDoesNotTurn);
  EXPECT_NE(r.err.find("at offset 70000 (0x11170)"), std::string::npos) << r.err;
  r = Run({"v", P("game.iso"), P("game-mod.bin"), P("p.ppf")});
  EXPECT_EQ(r.code, ppfmake::kExitWrongFile);
  EXPECT_NE(r.err.find("made for a raw image"), std::string::npos) << r.err;
}

TEST_F(Trust, ChecksumLinesAgreeWithSha1sumAndMd5sumAndFollowTheGivenText) {
  WriteText(P("diz"), "My mod, version 2");
  const testsupport::RunResult made =
      Run({"c", "-f", P("diz"), "--sums", P("game.bin"), P("game-mod.bin"), P("p.ppf")});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.out, "Done.\n");
  const testsupport::RunResult shown = Run({"s", P("p.ppf")});
  EXPECT_NE(shown.out.find("Checksums:     of game.bin and game-mod.bin (below)\n"
                           "file_id.diz:   "),
            std::string::npos)
      << shown.out;
  const std::string expected =
      "My mod, version 2\n\n"
      "Original file: game.bin\n"
      "  Size:  94080 bytes\n"
      "  CRC32: ";
  EXPECT_NE(shown.out.find(expected), std::string::npos) << shown.out;
  for (const char* name : {"game.bin", "game-mod.bin"}) {
    const std::string block = shown.out.substr(shown.out.find(std::string(" file: ") + name));
    EXPECT_NE(block.find("MD5:   " + Digest("md5sum", P(name))), std::string::npos) << block;
    EXPECT_NE(block.find("SHA-1: " + Digest("sha1sum", P(name))), std::string::npos) << block;
  }
  // The lines must fit the format's 3,072 bytes together with the given text.
  WriteText(P("long_diz"), std::string(2900, 'd'));
  const testsupport::RunResult refused =
      Run({"c", "-f", P("long_diz"), "-s", P("game.bin"), P("game-mod.bin"), P("q.ppf")});
  EXPECT_EQ(refused.code, ppfmake::kExitUsage);
  EXPECT_NE(refused.err.find("do not fit"), std::string::npos) << refused.err;
  EXPECT_FALSE(testsupport::Exists(P("q.ppf")));
}

TEST_F(Trust, ApplyAndUndoRefuseAFileThatIsNotThePatchsAndSayWhatItIs) {
  ASSERT_EQ(Run({"c", "-u", "-s", P("game.bin"), P("game-mod.bin"), P("p.ppf")}).code, 0);
  std::string changed = raw_, longer = raw_ + "x";
  changed[60000] ^= 1;  // outside the validation block
  struct Case {
    const char* name;
    const char* command;
    std::string image;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"iso_for_raw", "a", iso_, ppfmake::kExitWrongFile,
       "the patch expects a file of 94,080 bytes and this file has 81,920 bytes: the patch was "
       "made for a raw image (2,352-byte sectors) and this file is an ISO (2,048-byte sectors)"},
      {"one_byte_changed", "a", changed, ppfmake::kExitSumsMismatch,
       "it is not game.bin, the file the patch was made for: it has the size expected (94,080 "
       "bytes) but another CRC32, MD5, SHA-1: it is another version or dump of the file"},
      {"other_size", "a", longer, ppfmake::kExitSumsMismatch,
       "the patch expects a file of 94,080 bytes and this file has 94,081 bytes"},
      {"test_run_too", "a -t", changed, ppfmake::kExitSumsMismatch, "another version or dump"},
      {"undo_of_the_original", "u", changed, ppfmake::kExitSumsMismatch,
       "it is not game-mod.bin, the file the patch gives"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(P("t.bin"), c.image);
    std::vector<std::string> items{c.command};
    if (items[0] == "a -t") items = {"a", "-t"};
    items.push_back(P("t.bin"));
    items.push_back(P("p.ppf"));
    const testsupport::RunResult r = Run(items);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(P("t.bin")), c.image);
  }
  // The right files: apply, then undo, each checked before and after.
  WriteText(P("t.bin"), raw_);
  EXPECT_EQ(Run({"a", P("t.bin"), P("p.ppf")}).code, 0);
  EXPECT_EQ(ReadText(P("t.bin")), modified_);
  EXPECT_EQ(Run({"u", P("t.bin"), P("p.ppf")}).code, 0);
  EXPECT_EQ(ReadText(P("t.bin")), raw_);
  // --force applies to a file the sums do not describe.
  WriteText(P("t.bin"), changed);
  EXPECT_EQ(Run({"a", "--force", P("t.bin"), P("p.ppf")}).code, 0);
  EXPECT_NE(ReadText(P("t.bin")), changed);
}

// With -r and a shorter modified file, the patched file is the modified file followed by the
// original's tail; its lines describe that, so that applying to the original passes both checks.
TEST_F(Trust, ChecksumLinesOfAShorterModifiedFileDescribeWhatApplyingGives) {
  WriteText(P("short-mod.bin"), modified_.substr(0, 50000));
  ASSERT_EQ(Run({"c", "-r", "-s", P("game.bin"), P("short-mod.bin"), P("p.ppf")}).code, 0);
  const std::string shown = Run({"s", P("p.ppf")}).out;
  EXPECT_NE(shown.find("Patched file: short-mod.bin\n  Size:  94080 bytes\n"), std::string::npos)
      << shown;
  WriteText(P("t.bin"), raw_);
  const testsupport::RunResult r = Run({"a", P("t.bin"), P("p.ppf")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadText(P("t.bin")), modified_.substr(0, 50000) + raw_.substr(50000));
}

}  // namespace
