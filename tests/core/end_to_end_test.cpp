// End to end without a window: the form over the real POSIX system layer, with the real patch
// creator as its embedded program, started for real and polled until it has ended. The patch it
// wrote is applied by the PPF library to the original cut or extended to the modified length, and
// must give the modified file back.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovane/form1.h"
#include "drovane/layout.h"
#include "ppf/apply.h"
#include "support/fake_window.h"
#include "support/test_system.h"
#include "testsupport/run.h"

namespace drovane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Pause() {
  const timespec pause = {0, 5000000};
  ::nanosleep(&pause, nullptr);
}

struct EndToEnd {
  TempDir dir;
  std::string program_folder;
  PosixSystem system;
  FakeWindow window;
  Form1 form;

  explicit EndToEnd(const std::string& folder_name)
      : program_folder(dir / folder_name),
        system((::mkdir(program_folder.c_str(), 0777), ReadFile(DROVANE_PPFMAKE)), program_folder),
        form(window, system) {
    window.form = &form;
    form.Form_Load();
  }

  // Runs a job from the Make button to the end of the clean-up, polling for real.
  void Run(const std::string& original, const std::string& modified) {
    window.SetText(Control::fromtxt, original);
    window.SetText(Control::totxt, modified);
    form.Make_Click();
    ASSERT_TRUE(window.TimerEnabled(Timer::CheckIt));
    for (int i = 0; i < 6000 && window.Tick(Timer::CheckIt); ++i) Pause();
    ASSERT_FALSE(window.TimerEnabled(Timer::CheckIt)) << "the job did not complete";
    for (int i = 0; i < 10 && window.Tick(Timer::DeletFiles); ++i) {
    }
    EXPECT_FALSE(window.TimerEnabled(Timer::DeletFiles));
  }

  // Neither the patch creator nor the working copy is left after the job.
  void ExpectTemporaryFilesGone() const {
    EXPECT_FALSE(Exists(form.TempExePath()));
    EXPECT_FALSE(Exists(form.WorkCopyPath()));
  }
};

Bytes Modify(Bytes bytes, std::size_t length, std::uint32_t seed) {
  bytes.resize(length, 0);
  const Bytes noise = RandomBytes(length, seed);
  for (std::size_t i = 0; i < length; i += 997) {
    for (std::size_t j = i; j < std::min(length, i + 1 + noise[i] % 40); ++j) bytes[j] = noise[j];
  }
  return bytes;
}

// `image`'s bytes with the patch applied by the library, written to and read back from a file
// of that name; fails the test when the patch does not apply.
Bytes Applied(const std::string& patch, const std::string& image, const Bytes& bytes) {
  WriteFile(image, bytes);
  const ppf::Status status = ppf::ApplyPatch(patch, image, ppf::Direction::kApply);
  EXPECT_TRUE(status.ok()) << status.what;
  return ReadFile(image);
}

// Every job's patch is also the one `ppfmake c -r` makes of the same pair, byte for byte: the
// README and the usage text promise it, and both take the validation block by one rule.
TEST(EndToEnd, PatchTurnsTheOriginalIntoTheModifiedFile) {
  struct Case {
    const char* name;
    std::size_t original_length;
    std::size_t modified_length;
    bool zeros_past_cut;  // the original holds zeros from the modified length to the block's end
  };
  const Case cases[] = {
      {"longer", 200000, 260000, false},
      {"shorter", 260000, 200000, false},
      {"equal", 200000, 200000, false},
      // Cut inside the validation block (1,024 bytes at 0x9320) and before it: no block, unless
      // what the cut leaves out of the original's block is zeros.
      {"shorter, cut inside the validation block", 38689, 38000, false},
      {"shorter, cut before the validation block", 100000, 37000, false},
      {"shorter, cut inside the block, zeros past the cut", 40000, 38000, true},
      {"shorter, cut before the block, zeros past the cut", 40000, 30000, true},
      {"longer, the original ends inside the block", 38000, 60000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndToEnd e("Мои программы");  // a folder with spaces, outside any code page
    const std::string maps = e.dir / "карты 地図";
    ::mkdir(maps.c_str(), 0777);
    const std::string original = maps + "/Исходная карта.map";
    const std::string modified = maps + "/改造 マップ.map";
    Bytes original_bytes = RandomBytes(c.original_length, 40);
    if (c.zeros_past_cut) {
      const std::size_t block_end = 0x9320 + 1024;
      std::fill(original_bytes.begin() + static_cast<std::ptrdiff_t>(c.modified_length),
                original_bytes.begin() +
                    static_cast<std::ptrdiff_t>(std::min(block_end, c.original_length)),
                0);
    }
    const Bytes modified_bytes = Modify(original_bytes, c.modified_length, 41);
    WriteFile(original, original_bytes);
    WriteFile(modified, modified_bytes);

    e.Run(original, modified);
    // A shorter modified file is explained; every other job ends silently.
    if (c.original_length > c.modified_length) {
      ASSERT_EQ(e.window.messages.size(), 1u);
      EXPECT_EQ(e.window.messages[0].icon, MessageIcon::Information);
      EXPECT_NE(e.window.messages[0].text.find("cannot shorten a file"), std::string::npos)
          << e.window.messages[0].text;
    } else {
      EXPECT_TRUE(e.window.messages.empty());
    }
    e.ExpectTemporaryFilesGone();
    ASSERT_TRUE(Exists(modified + ".ppf"));

    // The patch was made against the original cut or extended to the modified length.
    Bytes base = original_bytes;
    base.resize(c.modified_length, 0);
    EXPECT_TRUE(Applied(modified + ".ppf", e.dir / "image.bin", base) == modified_bytes);

    // On the real original, which may be longer: the modified bytes, then the original's tail
    // (a patch cannot shorten a file).
    Bytes expected = modified_bytes;
    if (c.original_length > c.modified_length) {
      expected.insert(expected.end(), original_bytes.begin() + c.modified_length,
                      original_bytes.end());
    }
    EXPECT_TRUE(Applied(modified + ".ppf", e.dir / "real.bin", original_bytes) == expected);
    EXPECT_TRUE(ReadFile(original) == original_bytes);
    EXPECT_TRUE(ReadFile(modified) == modified_bytes);

    const std::string resized = e.dir / "resized.ppf";
    const testsupport::RunResult r =
        testsupport::RunProgram({DROVANE_PPFMAKE, "c", "-r", original, modified, resized}, 60000);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(ReadFile(resized) == ReadFile(modified + ".ppf"));
  }
}

// Quotes and backslashes in the program's folder and in the files' paths all reach the patch
// creator as they are: the job ends normally, with the patch written and nothing left behind.
TEST(EndToEnd, QuotesAndBackslashesInEveryPathReachThePatchCreator) {
  const char* const folders[] = {"prog\"x", "prog\\\" x", "prog\\ x", "\"quoted\" \\"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    EndToEnd e(folder);
    const std::string maps = e.dir / "maps \"1\"\\";
    ::mkdir(maps.c_str(), 0777);
    const std::string original = maps + "/orig \\\"a\".map";
    const std::string modified = maps + "/mod\\.map";
    const Bytes original_bytes = RandomBytes(50000, 44);
    const Bytes modified_bytes = Modify(original_bytes, 50000, 45);
    WriteFile(original, original_bytes);
    WriteFile(modified, modified_bytes);

    e.Run(original, modified);
    EXPECT_TRUE(e.window.messages.empty());
    e.ExpectTemporaryFilesGone();
    EXPECT_TRUE(Applied(modified + ".ppf", e.dir / "image.bin", original_bytes) == modified_bytes);
  }
}

// Links left at the working copy's and the patch creator's paths (and at the patch's) are
// replaced, never written through: the files they point to keep their bytes.
TEST(EndToEnd, LinksAtTheJobsPathsAreNotWrittenThrough) {
  EndToEnd e("prog");
  const std::string original = e.dir / "orig.map";
  const std::string modified = e.dir / "mod.map";
  const Bytes original_bytes = RandomBytes(50000, 46);
  const Bytes modified_bytes = Modify(original_bytes, 60000, 47);
  WriteFile(original, original_bytes);
  WriteFile(modified, modified_bytes);
  const Bytes unrelated_bytes = RandomBytes(100, 48);
  const std::string paths[] = {original + ".tmp", e.program_folder + "/_temp.exe",
                               modified + ".ppf"};
  std::vector<std::string> unrelated;
  for (const std::string& path : paths) {
    unrelated.push_back(path + ".unrelated");
    WriteFile(unrelated.back(), unrelated_bytes);
    ASSERT_EQ(::symlink(unrelated.back().c_str(), path.c_str()), 0);
  }

  e.Run(original, modified);
  EXPECT_TRUE(e.window.messages.empty());
  for (const std::string& path : unrelated) EXPECT_TRUE(ReadFile(path) == unrelated_bytes) << path;
  e.ExpectTemporaryFilesGone();
  EXPECT_TRUE(Applied(modified + ".ppf", e.dir / "image.bin", original_bytes) == modified_bytes);
}

// A patch creator that fails is reported in words; the window is back to normal and the
// temporary files are gone all the same.
TEST(EndToEnd, AFailedPatchCreatorIsReported) {
  EndToEnd e("prog");
  const std::string original = e.dir / "orig.map";
  const std::string modified = e.dir / "mod.map";
  WriteFile(original, RandomBytes(5000, 42));
  WriteFile(modified, RandomBytes(5000, 43));
  // A folder where the patch should go: it cannot be written, and the box says why.
  ::mkdir((modified + ".ppf").c_str(), 0777);

  e.Run(original, modified);
  ASSERT_EQ(e.window.messages.size(), 1u);
  EXPECT_NE(e.window.messages[0].text.find("a folder where the patch file would go"),
            std::string::npos)
      << e.window.messages[0].text;
  EXPECT_EQ(e.window.messages[0].icon, MessageIcon::Exclamation);
  EXPECT_EQ(e.window.Caption(), kFormCaption);
  EXPECT_TRUE(e.window.Enabled(Control::Make));
  e.ExpectTemporaryFilesGone();
}

// What the system said, as the box tells it: the patch creator's code for the cause, turned
// into the box's words for it. The modified file lies in a folder of its own, where the patch
// goes; the case makes that folder refuse the patch.
TEST(EndToEnd, TheFailureBoxSaysWhatTheSystemSaid) {
  struct Case {
    const char* name;
    // Readies the folder; false when this machine cannot, with the reason in `why`.
    bool (*refuse)(const std::string& folder, std::string* why);
    void (*undo)(const std::string& folder);
    const char* box_has;
  };
  const Case cases[] = {
      {"permission denied",
       [](const std::string& folder, std::string* why) {
         // Root may write anywhere, except where a folder is immutable.
         const std::string command = ::geteuid() == 0 ? "chattr +i '" + folder + "' 2>/dev/null"
                                                      : "chmod 555 '" + folder + "'";
         *why = "the folder cannot be made immutable here (chattr)";
         return std::system(command.c_str()) == 0;
       },
       [](const std::string& folder) {
         const std::string command = "chattr -i '" + folder + "' 2>/dev/null; chmod 755 '" +
                                     folder + "'";
         (void)std::system(command.c_str());
       },
       "permission to write the patch file"},
      {"folder at the patch path",
       [](const std::string& folder, std::string*) {
         return ::mkdir((folder + "/mod.map.ppf").c_str(), 0777) == 0;
       },
       [](const std::string&) {}, "a folder where the patch file would go"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndToEnd e("prog");
    const std::string folder = e.dir / "mods";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string original = e.dir / "orig.map";
    const std::string modified = folder + "/mod.map";
    WriteFile(original, RandomBytes(5000, 42));
    WriteFile(modified, RandomBytes(5000, 43));
    std::string why;
    if (!c.refuse(folder, &why)) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << why << "\n";
      continue;
    }
    e.Run(original, modified);
    c.undo(folder);
    ASSERT_EQ(e.window.messages.size(), 1u);
    EXPECT_NE(e.window.messages[0].text.find(c.box_has), std::string::npos)
        << e.window.messages[0].text;
    EXPECT_NE(e.window.messages[0].text.find(modified + ".ppf"), std::string::npos);
    struct stat st;
    EXPECT_FALSE(::stat((modified + ".ppf").c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        << "a patch was written";
    e.ExpectTemporaryFilesGone();
  }
}

// A full disk, on a tmpfs too small for the patch in a mount namespace of a child of its own.
TEST(EndToEnd, TheFailureBoxSaysTheDiskIsFull) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Where no mount namespace may be made (a container), or "/" cannot be made private in one
    // (a chroot, where it is no mount point), the tmpfs is mounted where the test runs, if it
    // may mount at all, and taken out again below.
    if (::unshare(CLONE_NEWNS) == 0)
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    int failed = 1;
    {
      EndToEnd e("prog");
      const std::string folder = e.dir / "full";
      if (::mkdir(folder.c_str(), 0755) != 0 ||
          ::mount("none", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        ::_exit(97);
      const std::string original = e.dir / "orig.map";
      const std::string modified = folder + "/mod.map";
      // The modified file fits, its patch (about as large, as the two differ everywhere) does not.
      WriteFile(original, RandomBytes(36000, 44));
      WriteFile(modified, RandomBytes(36000, 45));
      e.Run(original, modified);
      failed = e.window.messages.size() != 1 ||
               e.window.messages[0].text.find("no space left on the disk") == std::string::npos;
      if (failed && !e.window.messages.empty()) std::cerr << e.window.messages[0].text << "\n";
      failed |= Exists(modified + ".ppf") || ::testing::Test::HasFailure();
      ::umount(folder.c_str());
    }
    ::_exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 97)
    GTEST_SKIP() << "cannot run: no small tmpfs can be mounted here (not allowed to mount)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the box did not say the disk is full";
}

}  // namespace
}  // namespace drovane::testing
