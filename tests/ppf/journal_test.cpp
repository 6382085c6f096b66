// The journal of apply and undo across a run that is killed: wherever it dies, the next run
// puts the image back byte for byte; a journal that is torn, damaged or made for another file is
// never laid back; and holes of a sparse image that the run filled are handed back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "journal_file.h"
#include "ppf/apply.h"
#include "ppf/journal.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using ppf_test::Applied;
using ppf_test::Bytes;
using ppf_test::Patch3;
using ppf_test::ReadFile;
using ppf_test::Rec;
using ppf_test::WriteFile;

// Runs ApplyPatch in a child process that `arm` sets up to kill itself somewhere; true when the
// child died by SIGKILL.
bool RunKilled(const std::string& patch, const std::string& image, ppf::Direction direction,
               const std::function<void(ppf::ApplyOptions&)>& arm) {
  const pid_t pid = fork();
  if (pid == 0) {
    ppf::ApplyOptions options;
    arm(options);
    ppf::ApplyPatch(patch, image, direction, options);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class Journal : public ppf_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::mt19937 rng(5);
    original_ = ppf_test::Random(rng, 3u << 20);
    // Joined into four writes: 1 MiB, the rest of a run across a MiB boundary, one in place
    // apart from it, one past the old end.
    for (std::uint64_t at = 0; at < (1u << 20) + 4096; at += 200)
      records_.push_back({at, ppf_test::Random(rng, 200)});
    records_.push_back({2u << 20, ppf_test::Random(rng, 100)});
    records_.push_back({(3u << 20) + 5000, ppf_test::Random(rng, 50)});
    patched_ = Applied(original_, records_);
    WriteFile(Path("patch"), Patch3(records_, &original_));
  }

  Bytes original_, patched_;
  std::vector<Rec> records_;
};

// Killed before each write, and after the last write once the image is synced but before its
// journal goes (as a power cut there would): the next run finds the journal and puts the image
// back, also its old length.
TEST_F(Journal, AKilledRunIsPutBackByTheNextOne) {
  for (const ppf::Direction direction : {ppf::Direction::kApply, ppf::Direction::kUndo}) {
    const bool undo = direction == ppf::Direction::kUndo;
    const Bytes& before = undo ? patched_ : original_;
    for (int kill_at = 1; kill_at <= 5; ++kill_at) {  // 5: after the last write
      SCOPED_TRACE(std::string(undo ? "undo" : "apply") + ", killed at " + std::to_string(kill_at));
      WriteFile(Path("image"), before);
      ASSERT_TRUE(RunKilled(Path("patch"), Path("image"), direction, [&](ppf::ApplyOptions& o) {
        o.write_fault = [kill_at, n = 0](std::uint64_t, std::size_t) mutable {
          if (++n == kill_at) raise(SIGKILL);
          return true;
        };
        o.before_journal_removed = [] { raise(SIGKILL); };
      }));
      ASSERT_TRUE(fs::exists(Path("image.ppf-journal")));
      if (kill_at == 5) {  // the image whole, as the run would have left it
        Bytes after = original_;
        after.resize(patched_.size(), 0);
        EXPECT_TRUE(ReadFile(Path("image")) == (undo ? after : patched_));
      }
      // A run that meets the journal refuses to begin on top of it.
      EXPECT_EQ(ppf::ApplyPatch(Path("patch"), Path("image"), direction).error,
                ppf::Error::kPartlyChanged);
      ppf::PutBack outcome = ppf::PutBack::kNothing;
      const ppf::Status s = ppf::PutBackImage(Path("image"), &outcome);
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(outcome, ppf::PutBack::kPutBack);
      const Bytes now = ReadFile(Path("image"));
      EXPECT_EQ(now.size(), before.size());
      EXPECT_TRUE(now == before);
      EXPECT_EQ(Names(), (std::vector<std::string>{"image", "patch"}));
      // And once back, it is done: nothing more to put back, the patch goes through.
      ASSERT_TRUE(ppf::PutBackImage(Path("image"), &outcome).ok());
      EXPECT_EQ(outcome, ppf::PutBack::kNothing);
    }
  }
}

// A journal left by a killed run, then spoilt: each spoilt journal is refused, the image is not
// touched and the journal is kept. One whose header says it was never completed comes from a
// run that had not yet written the image: it is removed and the image kept as it is.
TEST_F(Journal, ATornOrForeignJournalIsNeverLaidBack) {
  const auto le32 = [](std::fstream& f, std::streamoff at, std::uint32_t v) {
    f.seekp(at);
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i)));
  };
  struct Spoil {
    const char* name;
    std::function<void(const std::string& journal, const std::string& image)> spoil;
    ppf::Error error;
    ppf::PutBack outcome;
  };
  const std::vector<Spoil> spoils = {
      {"cut short by a byte",
       [](const std::string& j, const std::string&) { fs::resize_file(j, fs::file_size(j) - 1); },
       ppf::Error::kJournalDamaged, ppf::PutBack::kNothing},
      {"cut inside its header",
       [](const std::string& j, const std::string&) { fs::resize_file(j, 40); },
       ppf::Error::kJournalDamaged, ppf::PutBack::kNothing},
      {"a saved byte changed",
       [](const std::string& j, const std::string&) {
         std::fstream f(j, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(64 + 16 + 1000);
         f.put('\x5A');
       },
       ppf::Error::kJournalDamaged, ppf::PutBack::kNothing},
      {"a header byte changed",
       [](const std::string& j, const std::string&) {
         std::fstream f(j, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(30);
         f.put('\x01');
       },
       ppf::Error::kJournalDamaged, ppf::PutBack::kNothing},
      {"the image replaced by a copy",
       [](const std::string&, const std::string& image) {
         fs::copy_file(image, image + ".copy");
         fs::rename(image + ".copy", image);
       },
       ppf::Error::kJournalDamaged, ppf::PutBack::kNothing},
      {"the image cut shorter than before the run",
       [](const std::string&, const std::string& image) { fs::resize_file(image, 1000); },
       ppf::Error::kJournalDamaged, ppf::PutBack::kNothing},
      {"never marked complete",
       [&le32](const std::string& j, const std::string&) {
         std::fstream f(j, std::ios::in | std::ios::out | std::ios::binary);
         unsigned char h[64];
         f.read(reinterpret_cast<char*>(h), 64);
         h[12] = 0;
         // The header's own check sum over its first 60 bytes, as the journal writes it.
         std::uint32_t crc = 0xFFFFFFFFu;
         for (int i = 0; i < 60; ++i) {
           crc ^= h[i];
           for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
         }
         le32(f, 12, 0);
         le32(f, 60, ~crc);
       },
       ppf::Error::kOk, ppf::PutBack::kUnfinished},
  };
  for (const Spoil& spoil : spoils) {
    SCOPED_TRACE(spoil.name);
    fs::remove(Path("image.ppf-journal"));
    WriteFile(Path("image"), original_);
    ASSERT_TRUE(RunKilled(Path("patch"), Path("image"), ppf::Direction::kApply,
                          [](ppf::ApplyOptions& o) {
                            o.write_fault = [](std::uint64_t, std::size_t) {
                              raise(SIGKILL);
                              return true;
                            };
                          }));
    spoil.spoil(Path("image.ppf-journal"), Path("image"));
    const Bytes image = ReadFile(Path("image"));
    const Bytes journal = ReadFile(Path("image.ppf-journal"));
    ppf::PutBack outcome = ppf::PutBack::kPutBack;
    const ppf::Status s = ppf::PutBackImage(Path("image"), &outcome);
    EXPECT_EQ(s.error, spoil.error) << s.ToString();
    EXPECT_EQ(outcome, spoil.outcome);
    EXPECT_TRUE(ReadFile(Path("image")) == image);
    if (spoil.error == ppf::Error::kOk) {
      EXPECT_FALSE(fs::exists(Path("image.ppf-journal")));
    } else {
      EXPECT_TRUE(ReadFile(Path("image.ppf-journal")) == journal);
      EXPECT_NE(s.ToString().find("image.ppf-journal"), std::string::npos) << s.ToString();
    }
  }
  // A file of that name that is no journal at all is left alone, and no run begins over it.
  WriteFile(Path("image"), original_);
  WriteFile(Path("image.ppf-journal"), Bytes{'n', 'o', 't', 'e', 's'});
  ppf::PutBack outcome;
  EXPECT_EQ(ppf::PutBackImage(Path("image"), &outcome).error, ppf::Error::kCannotCreate);
  EXPECT_NE(ppf::ApplyPatch(Path("patch"), Path("image"), ppf::Direction::kApply).error,
            ppf::Error::kOk);
  EXPECT_TRUE(ReadFile(Path("image")) == original_);
  EXPECT_TRUE(ReadFile(Path("image.ppf-journal")) == (Bytes{'n', 'o', 't', 'e', 's'}));
}

// The journal's check sum: the known value, and the processor's instruction and the tables
// alike over every length and alignment of a few blocks.
TEST(JournalCheckSum, IsCrc32cByEitherWay) {
  const std::string digits = "123456789";
  const auto* d = reinterpret_cast<const unsigned char*>(digits.data());
  EXPECT_EQ(ppf::journal::Crc32c(0, d, 9), 0xE3069283u);
  EXPECT_EQ(ppf::journal::Crc32cByTables(0, d, 9), 0xE3069283u);
  std::mt19937 rng(3);
  const Bytes bytes = ppf_test::Random(rng, 4096);
  for (std::size_t at = 0; at < 16; ++at) {
    for (std::size_t n = 0; at + n <= bytes.size(); n += 1 + n / 3) {
      ASSERT_EQ(ppf::journal::Crc32c(7, bytes.data() + at, n),
                ppf::journal::Crc32cByTables(7, bytes.data() + at, n)) << at << " " << n;
    }
  }
  // Going on from an earlier sum is the sum of the whole.
  EXPECT_EQ(ppf::journal::Crc32c(ppf::journal::Crc32c(0, d, 4), d + 4, 5), 0xE3069283u);
}

std::uint64_t Allocated(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// A sparse image: writes into its holes are taken back as holes, so that the image takes no
// more room than before, and the journal holds no zeros for them.
TEST_F(Journal, HolesThatARunFilledAreHandedBack) {
  const std::string image = Path("image");
  const Bytes head(8192, 'h');
  const std::uint64_t size = 64u << 20;
  const std::vector<Rec> records = {
      {100, Bytes(50, 'a')},
      {(8u << 20) + 3, Bytes(255, 'b')},
      {(8u << 20) + 300, Bytes(255, 'c')},
      {(40u << 20) + 77, Bytes(200, 'd')},
  };
  Bytes original = head;
  original.resize(size, 0);
  WriteFile(Path("patch"), Patch3(records, &original));
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {
    SCOPED_TRACE("write " + std::to_string(fail_at) + " fails");
    WriteFile(image, head);
    fs::resize_file(image, size);
    const std::uint64_t allocated = Allocated(image);
    if (allocated >= size / 2) GTEST_SKIP() << "this file system keeps no holes";
    ppf::ApplyOptions options;
    int n = 0;
    std::uintmax_t journal_size = 0;
    options.write_fault = [&](std::uint64_t, std::size_t) {
      journal_size = fs::file_size(Path("image.ppf-journal"));
      return ++n != fail_at;
    };
    const ppf::Status s = ppf::ApplyPatch(Path("patch"), image, ppf::Direction::kApply, options);
    EXPECT_EQ(s.error, ppf::Error::kWriteFailed);
    EXPECT_EQ(s.detail, "the file is unchanged");
    EXPECT_LT(journal_size, 64u + 4 * 16u + 50u + 1);  // the 50 bytes of data, the rest holes
    EXPECT_TRUE(ReadFile(image) == original);
    EXPECT_LE(Allocated(image), allocated);
  }
}

}  // namespace
