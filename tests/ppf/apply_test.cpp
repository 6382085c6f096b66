// Apply and undo that cannot finish: a write that fails part-way must leave the image as it
// was, a patch that its volume cannot hold must be refused before the first write, and a test
// run must make the same checks and write nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ppf/apply.h"
#include "ppf/file.h"
#include "test_files.h"

namespace {

using ppf_test::Applied;
using ppf_test::Bytes;
using ppf_test::Patch3;
using ppf_test::ReadFile;
using ppf_test::Rec;
using ppf_test::WriteFile;

class ApplyFailure : public ppf_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::mt19937 rng(7);
    original_ = ppf_test::Random(rng, 1000);
  }
  Bytes original_;
};

// Five separate writes: one in place, two where the second overwrites part of the first, one
// across the old end and one past it, leaving a hole.
const std::vector<Rec> kRecords = {
    {10, "hello"},
    {100, std::string(200, 'A')},
    {150, std::string(100, 'B')},
    {995, std::string(30, 'C')},
    {3000, std::string(10, 'D')},
};

// Every way a run can end early once it has begun writing: a write that fails, memory that runs
// out, a stop asked for (a signal). Each must leave the image byte for byte as it was and no
// journal behind.
TEST_F(ApplyFailure, ARunThatEndsAtAnyWritePutsTheImageBack) {
  const Bytes patched = Applied(original_, kRecords);
  ASSERT_EQ(patched.size(), 3010u);
  WriteFile(Path("patch"), Patch3(kRecords, &original_));

  enum class How { kWriteFails, kOutOfMemory, kStopped };
  struct Ending {
    How how;
    ppf::Error error;
  };
  const Ending endings[] = {{How::kWriteFails, ppf::Error::kWriteFailed},
                            {How::kOutOfMemory, ppf::Error::kOutOfMemory},
                            {How::kStopped, ppf::Error::kStopped}};
  for (const ppf::Direction direction : {ppf::Direction::kApply, ppf::Direction::kUndo}) {
    const bool undo = direction == ppf::Direction::kUndo;
    SCOPED_TRACE(undo ? "undo" : "apply");
    const Bytes before = undo ? patched : original_;
    Bytes after = original_;
    after.resize(patched.size(), 0);  // undo cannot shorten the grown image
    if (!undo) after = patched;

    // A run that goes through, counting its writes; the journal is there while it writes.
    WriteFile(Path("image"), before);
    ppf::ApplyOptions options;
    int writes = 0;
    options.write_fault = [&](std::uint64_t, std::size_t) {
      EXPECT_EQ(Names(), (std::vector<std::string>{"image", "image.ppf-journal", "patch"}));
      return ++writes > 0;
    };
    ASSERT_TRUE(ppf::ApplyPatch(Path("patch"), Path("image"), direction, options).ok());
    EXPECT_EQ(ReadFile(Path("image")), after);
    EXPECT_EQ(writes, 5);
    EXPECT_EQ(Names(), (std::vector<std::string>{"image", "patch"}));

    for (const Ending& ending : endings) {
      for (int fail_at = 1; fail_at <= writes; ++fail_at) {
        SCOPED_TRACE("ends at write " + std::to_string(fail_at) + " by " +
                     ppf::ErrorMessage(ending.error));
        WriteFile(Path("image"), before);
        int n = 0;
        bool stop = false;
        options.stop_requested = [&] { return stop; };
        options.write_fault = [&](std::uint64_t, std::size_t) {
          if (++n != fail_at) return true;
          if (ending.how == How::kOutOfMemory) throw std::bad_alloc();
          if (ending.how == How::kStopped) stop = true;
          return ending.how != How::kWriteFails;
        };
        const ppf::Status s = ppf::ApplyPatch(Path("patch"), Path("image"), direction, options);
        EXPECT_EQ(s.error, ending.error) << s.ToString();
        EXPECT_EQ(s.detail, "the file is unchanged");
        const Bytes now = ReadFile(Path("image"));
        EXPECT_EQ(now.size(), before.size());
        EXPECT_TRUE(now == before);
        EXPECT_EQ(Names(), (std::vector<std::string>{"image", "patch"}));
      }
    }
  }
}

TEST_F(ApplyFailure, ManyOverwrittenBytesAreJournaledInBoundedPiecesAndTheJournalGoes) {
  // 3 MiB overwritten in contiguous records, written as three joined writes of 1 MiB.
  std::mt19937 rng(11);
  const Bytes before = ppf_test::Random(rng, 4u << 20);
  std::vector<Rec> records;
  for (std::uint64_t at = 0; at < (3u << 20); at += 128) records.push_back({at, std::string(128, 'R')});
  WriteFile(Path("patch"), Patch3(records));
  const Bytes after = Applied(before, records);
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {  // 4: none fails
    SCOPED_TRACE("write " + std::to_string(fail_at) + " fails");
    WriteFile(Path("image"), before);
    ppf::ApplyOptions options;
    int n = 0;
    std::uintmax_t journal_size = 0;
    options.write_fault = [&](std::uint64_t, std::size_t) {
      journal_size = std::filesystem::file_size(Path("image.ppf-journal"));
      return ++n != fail_at;
    };
    const ppf::Status s = ppf::ApplyPatch(Path("patch"), Path("image"), ppf::Direction::kApply, options);
    // The header, and the 3 MiB in three entries of 1 MiB.
    EXPECT_EQ(journal_size, 64u + 3 * (16u + (1u << 20)));
    EXPECT_EQ(Names(), (std::vector<std::string>{"image", "patch"}));
    if (fail_at == 4) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(n, 3);
      EXPECT_TRUE(ReadFile(Path("image")) == after);
    } else {
      EXPECT_EQ(s.error, ppf::Error::kWriteFailed);
      EXPECT_EQ(s.detail, "the file is unchanged");
      EXPECT_TRUE(ReadFile(Path("image")) == before);
    }
  }
}

TEST_F(ApplyFailure, APatchTheVolumeCannotHoldIsRefusedBeforeTheFirstWrite) {
  // A sound first record, then one far past what any disk here holds.
  for (const std::uint64_t far : {std::uint64_t{1} << 50, std::uint64_t{1} << 61}) {
    for (const ppf::Direction direction : {ppf::Direction::kApply, ppf::Direction::kUndo}) {
      for (const bool dry_run : {false, true}) {
        SCOPED_TRACE(std::to_string(far) + (direction == ppf::Direction::kUndo ? " undo" : " apply") +
                     (dry_run ? " test run" : ""));
        WriteFile(Path("image"), original_);
        WriteFile(Path("patch"), Patch3({{0, "abc"}, {far, "x"}}, &original_));
        ppf::ApplyOptions options;
        options.dry_run = dry_run;
        int writes = 0;
        options.write_fault = [&](std::uint64_t, std::size_t) { return ++writes > 0; };
        const ppf::Status s = ppf::ApplyPatch(Path("patch"), Path("image"), direction, options);
        EXPECT_TRUE(s.error == ppf::Error::kNoSpace || s.error == ppf::Error::kTooLarge)
            << s.ToString();
        EXPECT_NE(s.ToString().find(std::to_string(far + 1) + " bytes"), std::string::npos)
            << s.ToString();
        EXPECT_EQ(writes, 0);
        EXPECT_TRUE(ReadFile(Path("image")) == original_);
      }
    }
  }
}

TEST_F(ApplyFailure, ATestRunChecksEverythingAndWritesNothing) {
  WriteFile(Path("patch"), Patch3(kRecords));
  WriteFile(Path("image"), original_);
  ppf::ApplyOptions options;
  options.dry_run = true;  // the journal is made, and goes unnamed
  int writes = 0;
  options.write_fault = [&](std::uint64_t, std::size_t) { return ++writes > 0; };
  EXPECT_TRUE(ppf::ApplyPatch(Path("patch"), Path("image"), ppf::Direction::kApply, options).ok());
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(ReadFile(Path("image")) == original_);
  EXPECT_EQ(Names(), (std::vector<std::string>{"image", "patch"}));
  // What it refuses, it refuses as the real run does.
  EXPECT_EQ(ppf::ApplyPatch(Path("patch"), Path("image"), ppf::Direction::kUndo, options).error,
            ppf::Error::kNoUndoData);
  options.dry_run = false;
  ASSERT_TRUE(ppf::ApplyPatch(Path("patch"), Path("image"), ppf::Direction::kApply, options).ok());
  EXPECT_TRUE(ReadFile(Path("image")) == Applied(original_, kRecords));
}

TEST_F(ApplyFailure, TheVolumesFreeSpaceIsWhatTheSystemReports) {
  const std::uint64_t reported = std::filesystem::space(dir_).available;
  const ppf::VolumeRoom room = ppf::RoomOf(dir_.string());
  const std::uint64_t diff =
      room.free_bytes > reported ? room.free_bytes - reported : reported - room.free_bytes;
  EXPECT_LT(diff, std::uint64_t{256} << 20);  // other programs share the disk
  // A figure that cannot be found out refuses nothing.
  EXPECT_EQ(ppf::RoomOf(Path("none/such")).free_bytes, ~std::uint64_t{0});
}

}  // namespace
