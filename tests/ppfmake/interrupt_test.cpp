// What a run of `c` leaves on disk when it is stopped from outside, and when the patch path
// holds a symbolic link: never an unfinished patch, never a file written through a link, and
// an earlier patch kept until the new one takes its place.
#include <gtest/gtest.h>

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

using testsupport::ReadText;
using testsupport::WriteText;

// Bytes that differ from any other seed's almost everywhere, so that the patch is about as large
// as the images and writing it takes a while.
std::string Noise(std::size_t n, std::uint64_t seed) {
  std::string bytes(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&bytes[i], &x, 8);
  }
  return bytes;
}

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
