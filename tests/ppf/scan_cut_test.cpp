// An image that someone else cuts short while the search compares it: a read error, the same
// as a read past its new end would give, and never a crash, whether the workers or the caller
// alone read it and wherever the cut falls.
#include <gtest/gtest.h>

#include <cstdio>

#include <sched.h>
#include <unistd.h>

#include "ppf/create.h"
#include "ppf/scan.h"
#include "test_files.h"

namespace {

using ppf_test::Bytes;

// Pins the calling thread to one processor while it lives, so that the search runs on it alone.
class OneProcessor {
 public:
  OneProcessor() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

class ScanCut : public ppf_test::TempDirTest {};

TEST_F(ScanCut, AnImageCutShortDuringTheSearchIsAReadError) {
  constexpr std::size_t kWindow = 4096;
  constexpr std::size_t kLength = 200 * kWindow + 100;
  std::mt19937 rng(21);
  const Bytes a = ppf_test::Random(rng, kLength);
  Bytes b = a;
  for (std::size_t i = 0; i < b.size(); i += 777) b[i] = static_cast<unsigned char>(~a[i]);
  struct Case {
    const char* name;
    bool caller_alone;
    bool cut_modified;    // else the original
    std::uint64_t cut_to;  // the length the image is cut to at the first progress report
    bool map = true;       // false: read into buffers, for the same error
  };
  const Case cases[] = {
      {"workers_far_back", false, true, kWindow},
      {"workers_original_mid_page", false, false, 3 * kWindow + 10},
      {"workers_within_the_last_page", false, true, kLength - 50},
      {"caller_far_back", true, true, 2 * kWindow},
      {"caller_within_the_last_page", true, false, kLength - 1},
      {"workers_reading", false, true, kWindow, false},
      {"caller_reading", true, false, kLength - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ppf_test::WriteFile(Path("a"), a);
    ppf_test::WriteFile(Path("b"), b);
    ppf::File fa, fb;
    ASSERT_TRUE(ppf::File::Open(Path("a"), ppf::File::Mode::kRead, &fa).ok());
    ASSERT_TRUE(ppf::File::Open(Path("b"), ppf::File::Mode::kRead, &fb).ok());
    const std::string cut = Path(c.cut_modified ? "b" : "a");
    bool was_cut = false;
    ppf::ScanOptions options;
    options.window = kWindow;
    options.threads = c.caller_alone ? 0 : 3;
    options.map_views = c.map;
    std::unique_ptr<OneProcessor> pinned;
    if (c.caller_alone) pinned = std::make_unique<OneProcessor>();
    const ppf::Status s = ppf::FindChangedRuns(
        fa, fb, kLength, [](std::uint64_t, std::uint64_t) {},
        [&](std::uint64_t, std::uint64_t) {
          if (!was_cut) {
            ASSERT_EQ(truncate(cut.c_str(), static_cast<off_t>(c.cut_to)), 0);
          }
          was_cut = true;
        },
        options);
    pinned.reset();
    EXPECT_TRUE(was_cut);
    EXPECT_EQ(s.error, ppf::Error::kReadFailed);
  }
}

// Through the patch creator: an input that changed while it was read, and no patch left behind.
TEST_F(ScanCut, APatchOfAnImageCutShortIsNotLeftBehind) {
  std::mt19937 rng(22);
  const Bytes a = ppf_test::Random(rng, 3 << 20);
  Bytes b = a;
  for (std::size_t i = 0; i < b.size(); i += 4099) b[i] = static_cast<unsigned char>(~a[i]);
  ppf_test::WriteFile(Path("a"), a);
  ppf_test::WriteFile(Path("b"), b);
  bool was_cut = false;
  ppf::CreateOptions options;
  options.scan.window = 64 * 1024;
  const ppf::Status s = ppf::CreatePatch(
      Path("a"), Path("b"), Path("p.ppf"), options, [&](std::uint64_t, std::uint64_t) {
        if (!was_cut) {
          ASSERT_EQ(truncate(Path("b").c_str(), 100000), 0);
        }
        was_cut = true;
      });
  EXPECT_EQ(s.error, ppf::Error::kInputChanged);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
}

// A change undone before the run ends leaves the bytes as they were but not the file: the patch
// is refused all the same, and an earlier one kept.
TEST_F(ScanCut, AnInputChangedAndPutBackDuringTheRunGivesNoPatch) {
  std::mt19937 rng(23);
  const Bytes a = ppf_test::Random(rng, 1 << 20);
  Bytes b = a;
  for (std::size_t i = 0; i < b.size(); i += 999) b[i] = static_cast<unsigned char>(~a[i]);
  struct Case {
    const char* name;
    const char* input;  // "a" or "b"
    void (*change)(const std::string& path, const Bytes& bytes);
  };
  const Case cases[] = {
      {"cut short and put back", "b",
       [](const std::string& path, const Bytes& bytes) {
         ASSERT_EQ(truncate(path.c_str(), 1000), 0);
         ppf_test::WriteFile(path, bytes);
       }},
      {"one byte changed and changed back", "a",
       [](const std::string& path, const Bytes& bytes) {
         Bytes other = bytes;
         other[5] ^= 1;
         ppf_test::WriteFile(path, other);
         ppf_test::WriteFile(path, bytes);
       }},
      {"replaced by a copy of itself", "b",
       [](const std::string& path, const Bytes& bytes) {
         ppf_test::WriteFile(path + ".new", bytes);
         ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ppf_test::WriteFile(Path("a"), a);
    ppf_test::WriteFile(Path("b"), b);
    ppf_test::WriteFile(Path("p.ppf"), Bytes{'e', 'a', 'r', 'l', 'y'});
    bool changed = false;
    const ppf::Status s = ppf::CreatePatch(
        Path("a"), Path("b"), Path("p.ppf"), {}, [&](std::uint64_t, std::uint64_t) {
          if (!changed) c.change(Path(c.input), std::string(c.input) == "a" ? a : b);
          changed = true;
        });
    ASSERT_TRUE(changed);
    EXPECT_EQ(s.error, ppf::Error::kInputChanged);
    EXPECT_EQ(s.what, Path(c.input));
    EXPECT_EQ(ppf_test::ReadFile(Path("p.ppf")), (Bytes{'e', 'a', 'r', 'l', 'y'}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "p.ppf"}));
  }
}

}  // namespace
