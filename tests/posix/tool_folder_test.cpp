// The private folder the Linux program writes its patch creator to: how it is named from the
// environment, what the check refuses, and a job that goes through it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "drovane/command_line.h"
#include "drovane/form1.h"
#include "drovane/tool_folder.h"
#include "support/fake_window.h"
#include "support/test_system.h"

namespace drovane::testing {
namespace {

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(ToolFolderPath, TakesTheFirstAbsoluteOfRuntimeCacheAndHome) {
  struct Case {
    const char* runtime_dir;
    const char* cache_home;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/run/user/1000", "/home/u/.cache", "/home/u", "/run/user/1000/drovane"},
      {nullptr, "/home/u/.cache", "/home/u", "/home/u/.cache/drovane"},
      {"", "/var/cache/u", "/home/u", "/var/cache/u/drovane"},
      {nullptr, nullptr, "/home/u", "/home/u/.cache/drovane"},
      {"run", "cache", "/home/u", "/home/u/.cache/drovane"},  // relative values count as unset
      {nullptr, nullptr, nullptr, ""},
      {"", "", "relative/home", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrivateToolFolderPath(c.runtime_dir, c.cache_home, c.home), c.expected)
        << (c.runtime_dir ? c.runtime_dir : "(unset)") << ", "
        << (c.cache_home ? c.cache_home : "(unset)") << ", " << (c.home ? c.home : "(unset)");
  }
}

TEST(ToolFolderPath, FromTheEnvironment) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(PrivateToolFolderPath(), "/home/someone/.cache/drovane");
  }
  {
    // No $HOME: the user database's home folder, which every account has.
    ScopedEnv home("HOME", nullptr);
    const std::string path = PrivateToolFolderPath();
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("/.cache/drovane"), std::string::npos) << path;
  }
  ScopedEnv set_cache("XDG_CACHE_HOME", "/c");
  EXPECT_EQ(PrivateToolFolderPath(), "/c/drovane");
  ScopedEnv set_runtime("XDG_RUNTIME_DIR", "/r");
  EXPECT_EQ(PrivateToolFolderPath(), "/r/drovane");
}

TEST(PrivateFolder, IsMadeWithMissingParentsAndOnlyForItsUser) {
  TempDir dir;
  const std::string parent = dir / "home/.cache";
  const std::string folder = parent + "/drovane";
  const mode_t old_umask = ::umask(0022);
  MakePrivateFolder(folder);
  ::umask(old_umask);
  EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
  EXPECT_EQ(ModeOf(folder) & 0777, 0700u);
  EXPECT_EQ(ModeOf(parent) & 0777, 0700u);
  EXPECT_EQ(ModeOf(dir / "home") & 0777, 0700u);
  // Once made, it is taken again as it is, and so is a folder of the user's that others may
  // read but not write.
  MakePrivateFolder(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  MakePrivateFolder(folder);
}

TEST(PrivateFolder, RefusesWhatAnotherUserCouldChange) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& folder, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"a symbolic link to a folder of the user's",
       [](const std::string& folder, const std::string& elsewhere) {
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
       }},
      {"a dangling symbolic link",
       [](const std::string& folder, const std::string& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
       }},
      {"a file", [](const std::string& folder, const std::string&) { WriteFile(folder, {1}); }},
      {"a folder others may write to",
       [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
       }},
      {"a folder its group may write to",
       [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir / "drovane";
    c.prepare(folder, dir / "elsewhere");
    EXPECT_THROW(MakePrivateFolder(folder), PlatformError);
    EXPECT_FALSE(Exists(dir / "elsewhere/_temp.exe"));
  }
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) {
    // The root folder belongs to root.
    EXPECT_THROW(MakePrivateFolder("/"), PlatformError);
    return;
  }
  TempDir dir;
  const std::string folder = dir / "drovane";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_THROW(MakePrivateFolder(folder), PlatformError);
}

TEST(PrivateFolder, AParentThatIsAFileCannotHoldIt) {
  TempDir dir;
  WriteFile(dir / "cache", {1});
  EXPECT_THROW(MakePrivateFolder(dir / "cache/drovane"), PlatformError);
  EXPECT_THROW(MakePrivateFolder("relative/drovane"), PlatformError);
}

// A form over the real system layer with no program folder given, so the patch creator goes to
// the private folder.
struct PrivateFolderJob {
  TempDir dir;
  std::vector<std::uint8_t> tool_image = RandomBytes(2000, 5);
  TestSystem system{tool_image, std::string()};
  FakeWindow window;
  Form1 form{window, system};

  PrivateFolderJob() {
    window.form = &form;
    form.Form_Load();
    WriteFile(dir / "orig.map", RandomBytes(300, 6));
    WriteFile(dir / "mod.map", RandomBytes(400, 7));
    window.SetText(Control::fromtxt, dir / "orig.map");
    window.SetText(Control::totxt, dir / "mod.map");
  }
};

TEST(PrivateFolderJob, ThePatchCreatorIsWrittenAndStartedInTheWindowsOwnFolderThere) {
  PrivateFolderJob job;
  ScopedEnv runtime("XDG_RUNTIME_DIR", (job.dir / "run").c_str());
  ASSERT_EQ(::mkdir((job.dir / "run").c_str(), 0700), 0);
  job.form.Make_Click();
  const std::string tool = job.form.TempExePath();
  const std::string window_folder = tool.substr(0, tool.find_last_of('/'));
  EXPECT_EQ(window_folder.substr(0, window_folder.find_last_of('/')), job.dir / "run/drovane");
  EXPECT_EQ(tool.substr(tool.find_last_of('/') + 1), "_temp.exe");
  EXPECT_EQ(ModeOf(window_folder) & 0777, 0700u);
  EXPECT_TRUE(ReadFile(tool) == job.tool_image);
  ASSERT_EQ(job.system.started_lines.size(), 1u);
  EXPECT_EQ(cmdline::SplitCommandLine(job.system.started_lines[0]).at(0), tool);
  EXPECT_TRUE(job.window.messages.empty());

  // Once the job's files are deleted, so is the window's folder.
  job.system.processes.at(0)->ended = true;
  job.window.Tick(Timer::CheckIt);
  job.window.Tick(Timer::DeletFiles);
  EXPECT_FALSE(Exists(tool));
  EXPECT_FALSE(Exists(window_folder));
  EXPECT_TRUE(Exists(job.dir / "run/drovane"));
}

TEST(PrivateFolderJob, AFolderThatFailsTheCheckIsAFatalStopWithNothingWritten) {
  PrivateFolderJob job;
  ScopedEnv runtime("XDG_RUNTIME_DIR", (job.dir / "run").c_str());
  ASSERT_EQ(::mkdir((job.dir / "run").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((job.dir / "shared").c_str(), 0777), 0);
  ASSERT_EQ(::symlink((job.dir / "shared").c_str(), (job.dir / "run/drovane").c_str()), 0);
  EXPECT_THROW(job.form.Make_Click(), ProgramEnded);
  ASSERT_EQ(job.window.messages.size(), 1u);
  EXPECT_EQ(job.window.messages[0].text, "Fatal Error");
  EXPECT_FALSE(Exists(job.dir / "shared/_temp.exe"));
  EXPECT_FALSE(Exists(job.dir / "orig.map.tmp"));
  EXPECT_TRUE(job.system.started_lines.empty());
}

}  // namespace
}  // namespace drovane::testing
