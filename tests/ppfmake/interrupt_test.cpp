// What a run of `c` leaves on disk when it is stopped from outside, and when the patch path
// holds a symbolic link: never an unfinished patch, never a file written through a link, and
// an earlier patch kept until the new one takes its place. And what runs of `a` and `u` leave
// when they are stopped while they journal or write the image: the image as it was, once the
// run (or, after a kill, the next one) has ended.
#include <gtest/gtest.h>

#include "testsupport/datagen.h"
#include "testsupport/files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ppfmake/exit_codes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using testsupport::Noise;
using testsupport::ReadText;
using testsupport::WriteText;

class Interrupt : public ::testing::Test {
 protected:

  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  pid_t Start(const std::vector<std::string>& items) {
    std::vector<std::string> store = {PPFMAKE_PATH};
    store.insert(store.end(), items.begin(), items.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  // Whether the process has a file open in the test folder other than `inputs`: the patch
  // being written, with or without a name.
  bool WritesItsPatch(pid_t pid, const std::vector<std::string>& inputs) const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      const fs::path target = fs::read_symlink(e.path(), ec);
      if (ec) continue;
      const std::string t = target.string();
      if (t.rfind(dir_.string() + "/", 0) == 0 &&
          std::find(inputs.begin(), inputs.end(), t) == inputs.end()) {
        return true;
      }
    }
    return false;
  }

  // Whether the process has the file at `path` open.
  static bool HasOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      if (fs::read_symlink(e.path(), ec).string() == path) return true;
    }
    return false;
  }

  // Holds the child with SIGSTOP, again and again, until `seen` says it is where it should be
  // stopped, then sends it `signal_number` and lets it go on. False when it ended first.
  template <typename Seen>
  static bool StopWhere(pid_t pid, int signal_number, Seen&& seen) {
    for (int i = 0; i < 20000; ++i) {
      kill(pid, SIGSTOP);
      siginfo_t info{};
      waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
      if (info.si_code != CLD_STOPPED) return false;  // ended before it was caught
      const bool caught = seen();
      if (caught) kill(pid, signal_number);
      kill(pid, SIGCONT);
      if (caught) return true;
      usleep(200);
    }
    return false;
  }

  const testsupport::TempDir scratch_{"ppfmake-interrupt"};
  const fs::path dir_{scratch_.path()};
};

// Stopped part-way through writing its patch, by each signal that can end it: the earlier patch
// is untouched and nothing else is left. The child is held with SIGSTOP while it is looked at,
// so the signal lands while the patch is being written, however fast the machine.
TEST_F(Interrupt, AStoppedRunLeavesNoTemporaryFileAndKeepsTheEarlierPatch) {
  constexpr std::size_t kSize = 48u << 20;
  WriteText(P("a"), Noise(kSize, 1));
  WriteText(P("b"), Noise(kSize, 2));
  const std::vector<std::string> inputs = {P("a"), P("b")};
  for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    WriteText(P("p.ppf"), "earlier");
    const pid_t pid = Start({"c", P("a"), P("b"), P("p.ppf")});
    ASSERT_GT(pid, 0);
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
      kill(pid, SIGSTOP);
      siginfo_t info{};
      waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
      if (info.si_code != CLD_STOPPED) break;  // ended before it was caught
      caught = WritesItsPatch(pid, inputs);
      if (caught) kill(pid, signal_number);
      kill(pid, SIGCONT);
      if (!caught) usleep(200);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(caught) << "the run ended before its patch was being written";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "p.ppf"}));
    EXPECT_EQ(ReadText(P("p.ppf")), "earlier");
  }
}

// Stopped by each stop signal while it writes its journal and while it writes the image, a run
// of a or u ends by that signal only once the image is as it was; killed, it leaves the journal,
// and the next run puts the image back and says so.
TEST_F(Interrupt, AStoppedApplyOrUndoLeavesTheImageAsItWas) {
  constexpr std::size_t kSize = 48u << 20;
  const std::string base = Noise(kSize, 3), changed = Noise(kSize, 4);
  WriteText(P("base"), base);
  WriteText(P("changed"), changed);
  {
    const pid_t pid = Start({"c", "-u", P("base"), P("changed"), P("p.ppf")});
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  fs::remove(P("changed"));
  const std::string journal = P("image.ppf-journal");
  const auto head_of_image = [this] {
    std::ifstream in(P("image"), std::ios::binary);
    std::string head(4096, '\0');
    in.read(&head[0], 4096);
    return head;
  };
  enum class When { kChecking, kJournaling, kWritingTheImage };
  const char* const when_names[] = {"checking, ", "journaling, ", "writing the image, "};
  for (const char* command : {"a", "u"}) {
    const std::string& before = *command == 'a' ? base : changed;
    for (const When when : {When::kChecking, When::kJournaling, When::kWritingTheImage}) {
      for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        if (signal_number == SIGKILL && when != When::kWritingTheImage) continue;
        if (when == When::kChecking && signal_number != SIGINT) continue;
        SCOPED_TRACE(std::string(command) + ", " + when_names[static_cast<int>(when)] +
                     strsignal(signal_number));
        WriteText(P("image"), before);
        const pid_t pid = Start({command, P("image"), P("p.ppf")});
        ASSERT_GT(pid, 0);
        const bool caught = StopWhere(pid, signal_number, [&] {
          // Reading the patch, the image open, no journal yet. The image's head is looked at
          // last: on a busy machine the run may get through to its end while the others are
          // looked at, and the image's first bytes are the first the patch changes.
          if (when == When::kChecking)
            return HasOpen(pid, P("image")) && !WritesItsPatch(pid, {P("image"), P("p.ppf")}) &&
                   !fs::exists(journal) && head_of_image() == before.substr(0, 4096);
          if (when == When::kJournaling)
            return !fs::exists(journal) && WritesItsPatch(pid, {P("image"), P("p.ppf")});
          return fs::exists(journal) && head_of_image() != before.substr(0, 4096);
        });
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(caught) << "the run ended before it was caught";
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        if (signal_number == SIGKILL) {
          EXPECT_TRUE(fs::exists(journal));
          EXPECT_NE(ReadText(P("image")), before);
          const pid_t again = Start({"r", P("image")});
          waitpid(again, &status, 0);
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
          EXPECT_FALSE(fs::exists(journal));
        }
        EXPECT_TRUE(ReadText(P("image")) == before);
        EXPECT_EQ(Names(), (std::vector<std::string>{"base", "image", "p.ppf"}));
      }
    }
  }
}

// A link at the patch path is replaced by the patch; the file it points to keeps its bytes.
TEST_F(Interrupt, ALinkAtThePatchPathIsReplacedNotWrittenThrough) {
  std::string original(40000, 'a'), modified = original;
  modified[30000] = 'b';
  WriteText(P("a"), original);
  WriteText(P("b"), modified);
  WriteText(P("unrelated"), "unrelated");
  for (const char* target : {"unrelated", "missing"}) {
    SCOPED_TRACE(target);
    fs::remove(P("p.ppf"));
    fs::create_symlink(P(target), P("p.ppf"));
    const pid_t pid = Start({"c", P("a"), P("b"), P("p.ppf")});
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ppfmake::kExitOk);
    EXPECT_FALSE(fs::is_symlink(P("p.ppf")));
    EXPECT_EQ(fs::file_size(P("p.ppf")), 1084u + 2 * 10u);
    EXPECT_EQ(ReadText(P("unrelated")), "unrelated");
    EXPECT_FALSE(fs::exists(P("missing")));
  }
}

}  // namespace
