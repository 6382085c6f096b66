// The private folder the Linux program writes its patch creator to: how it is named from the
// environment, what the check refuses, and a job that goes through it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

// Whoever may rename a folder above the private one could swap the private one for a folder of
// theirs, so each of them must be the user's or root's and closed to others, unless it is root's
// and sticky, as /tmp is (the scratch folders of these tests lie in one).
TEST(PrivateFolder, ChecksEveryFolderAboveIt) {
  struct Case {
    const char* name;
    bool needs_root;
    bool refused;
    void (*prepare)(const std::string& parent);
  };
  const Case cases[] = {
      {"a parent others may write to", false, true,
       [](const std::string& parent) { ASSERT_EQ(::chmod(parent.c_str(), 0777), 0); }},
      {"a parent its group may write to", false, true,
       [](const std::string& parent) { ASSERT_EQ(::chmod(parent.c_str(), 0770), 0); }},
      {"a parent of another user", true, true,
       [](const std::string& parent) { ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0); }},
      {"a parent of another user that the user may write to", true, true,
       [](const std::string& parent) {
         ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
       }},
      {"a sticky parent of root's that others may write to", true, false,
       [](const std::string& parent) { ASSERT_EQ(::chmod(parent.c_str(), 01777), 0); }},
      {"a parent of the user's, closed to others", false, false, [](const std::string&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder to another user or to root\n",
                  c.name);
      continue;
    }
    TempDir dir;
    const std::string parent = dir / "run";
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((parent + "/user").c_str(), 0700), 0);
    c.prepare(parent);
    const std::string folder = parent + "/user/drovane";
    if (c.refused) {
      EXPECT_THROW(MakePrivateFolder(folder), PlatformError);
      EXPECT_FALSE(Exists(folder));
    } else {
      EXPECT_GE(MakePrivateFolder(folder).fd(), 0);
      EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
    }
  }
}

// A symbolic link above the private folder is followed, and what it leads to is checked.
TEST(PrivateFolder, ALinkAboveItIsFollowedAndWhatItLeadsToChecked) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  MakePrivateFolder(dir / "link/cache/drovane");
  EXPECT_TRUE(S_ISDIR(ModeOf(dir / "real/cache/drovane")));
  ASSERT_EQ(::chmod((dir / "real").c_str(), 0777), 0);
  EXPECT_THROW(MakePrivateFolder(dir / "link/cache/drovane"), PlatformError);
}

// Each window has a folder of its own; one whose window has ended (nobody holds its lock) is
// cleared when another is made, and a window's folder goes with the window.
TEST(WindowFolders, EachWindowHasItsOwnAndEndedOnesAreCleared) {
  TempDir dir;
  const std::string private_path = dir / "drovane";
  const OpenFolder private_folder = MakePrivateFolder(private_path);
  const std::string ended = private_path + "/1-0";
  ASSERT_EQ(::mkdir(ended.c_str(), 0700), 0);
  WriteFile(ended + "/_temp.exe", {1, 2, 3});
  WriteFile(private_path + "/notes", {4});  // not a window's folder: left alone

  auto first = std::make_unique<WindowFolder>(private_folder, private_path);
  EXPECT_FALSE(Exists(ended));
  WindowFolder second(private_folder, private_path);
  EXPECT_NE(first->path(), second.path());
  EXPECT_EQ(first->path().substr(0, private_path.size() + 1), private_path + "/");
  EXPECT_TRUE(S_ISDIR(ModeOf(first->path())));
  EXPECT_TRUE(S_ISDIR(ModeOf(second.path())));

  // A third window finds both in use and clears neither.
  WriteFile(first->path() + "/_temp.exe", {5});
  { WindowFolder third(private_folder, private_path); }
  EXPECT_TRUE(Exists(first->path() + "/_temp.exe"));
  EXPECT_TRUE(Exists(second.path()));

  const std::string first_path = first->path();
  ::unlink((first_path + "/_temp.exe").c_str());
  first.reset();
  EXPECT_FALSE(Exists(first_path));
  EXPECT_TRUE(Exists(private_path + "/notes"));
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
  struct Case {
    const char* name;
    void (*prepare)(const std::string& run, const std::string& shared);
  };
  const Case cases[] = {
      {"the folder is a link to a shared one",
       [](const std::string& run, const std::string& shared) {
         ASSERT_EQ(::symlink(shared.c_str(), (run + "/drovane").c_str()), 0);
       }},
      {"others may write to the folder above it",
       [](const std::string& run, const std::string&) {
         ASSERT_EQ(::chmod(run.c_str(), 0777), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateFolderJob job;
    ScopedEnv runtime("XDG_RUNTIME_DIR", (job.dir / "run").c_str());
    ASSERT_EQ(::mkdir((job.dir / "run").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((job.dir / "shared").c_str(), 0777), 0);
    c.prepare(job.dir / "run", job.dir / "shared");
    EXPECT_THROW(job.form.Make_Click(), ProgramEnded);
    ASSERT_EQ(job.window.messages.size(), 1u);
    EXPECT_EQ(job.window.messages[0].text, "Fatal Error");
    EXPECT_TRUE(std::filesystem::is_empty(job.dir / "shared"));
    EXPECT_FALSE(Exists(job.dir / "run/drovane/_temp.exe"));
    EXPECT_FALSE(Exists(job.dir / "orig.map.tmp"));
    EXPECT_TRUE(job.system.started_lines.empty());
  }
}

// The private folder is checked once and then used through the open folder: a folder renamed
// into its place afterwards, as another user who may rename things there would, gets nothing.
TEST(PrivateFolderJob, AFolderSwappedInAfterTheCheckGetsNothing) {
  PrivateFolderJob job;
  ScopedEnv runtime("XDG_RUNTIME_DIR", (job.dir / "run").c_str());
  ASSERT_EQ(::mkdir((job.dir / "run").c_str(), 0700), 0);
  const std::string checked = job.system.ToolFolder();
  const std::string window_name = checked.substr(checked.find_last_of('/') + 1);
  ASSERT_EQ(::rename((job.dir / "run/drovane").c_str(), (job.dir / "run/moved").c_str()), 0);
  ASSERT_EQ(::mkdir((job.dir / "run/drovane").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((job.dir / "run/drovane/" + window_name).c_str(), 0777), 0);

  job.form.Make_Click();
  EXPECT_TRUE(job.window.messages.empty());
  EXPECT_EQ(job.form.TempExePath(), checked + "/_temp.exe");
  EXPECT_TRUE(std::filesystem::is_empty(job.dir / "run/drovane/" + window_name));
  EXPECT_TRUE(ReadFile(job.dir / "run/moved/" + window_name + "/_temp.exe") == job.tool_image);
}

// Two windows of one user at once, each a form over a system of its own, as two processes
// would be (the locks that keep them apart work between descriptors as between processes).
struct Window2 {
  std::vector<std::uint8_t> tool_image;
  TestSystem system;
  FakeWindow window;
  Form1 form;
  Window2() : tool_image(RandomBytes(2000, 5)), system(tool_image, std::string()), form(window, system) {
    window.form = &form;
    form.Form_Load();
  }
  void Start(const std::string& original, const std::string& modified) {
    window.SetText(Control::fromtxt, original);
    window.SetText(Control::totxt, modified);
    form.Make_Click();
  }
  void End() {
    system.processes.back()->ended = true;
    system.processes.back()->exit_code = 0;
    window.Tick(Timer::CheckIt);
  }
};

TEST(TwoWindows, OverlappingJobsBothWorkAndLeaveNothing) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").c_str());
  ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
  for (const char* name : {"a.map", "b.map", "a2.map", "b2.map"}) {
    WriteFile(dir / name, RandomBytes(3000, name[0] + name[1]));
  }
  Window2 first, second;
  first.Start(dir / "a.map", dir / "a2.map");
  second.Start(dir / "b.map", dir / "b2.map");
  ASSERT_TRUE(first.window.messages.empty());
  ASSERT_TRUE(second.window.messages.empty());
  const std::string first_tool = first.form.TempExePath();
  const std::string second_tool = second.form.TempExePath();
  EXPECT_NE(first_tool, second_tool);

  // The first job ends and is cleaned up while the second one's patch creator still runs.
  first.End();
  while (first.window.Tick(Timer::DeletFiles)) {
  }
  EXPECT_FALSE(Exists(first_tool));
  EXPECT_FALSE(Exists(dir / "a.map.tmp"));
  EXPECT_TRUE(ReadFile(second_tool) == second.tool_image);
  EXPECT_TRUE(Exists(dir / "b.map.tmp"));

  second.End();
  while (second.window.Tick(Timer::DeletFiles)) {
  }
  EXPECT_TRUE(first.window.messages.empty());
  EXPECT_TRUE(second.window.messages.empty());
  EXPECT_FALSE(Exists(dir / "b.map.tmp"));
  // The private folder alone is left, empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "run/drovane"));
}

// Two jobs on one original would need its one working copy at once: the second is refused with
// nothing changed, and can go once the first has ended.
TEST(TwoWindows, ASecondJobOnTheSameOriginalWaitsForTheFirst) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").c_str());
  ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
  WriteFile(dir / "a.map", RandomBytes(3000, 1));
  WriteFile(dir / "b.map", RandomBytes(3500, 2));
  WriteFile(dir / "c.map", RandomBytes(2500, 3));
  Window2 first, second;
  first.Start(dir / "a.map", dir / "b.map");
  const std::vector<std::uint8_t> work_copy = ReadFile(dir / "a.map.tmp");

  second.Start(dir / "a.map", dir / "c.map");
  ASSERT_EQ(second.window.messages.size(), 1u);
  EXPECT_NE(second.window.messages[0].text.find("in use by a job in another Drovane window"),
            std::string::npos)
      << second.window.messages[0].text;
  EXPECT_TRUE(second.window.Enabled(Control::Make));
  EXPECT_FALSE(second.window.TimerEnabled(Timer::CheckIt));
  EXPECT_TRUE(second.system.started_lines.empty());
  EXPECT_TRUE(ReadFile(dir / "a.map.tmp") == work_copy);

  first.End();
  while (first.window.Tick(Timer::DeletFiles)) {
  }
  second.window.messages.clear();
  second.form.Make_Click();
  EXPECT_TRUE(second.window.messages.empty());
  EXPECT_EQ(ReadFile(dir / "a.map.tmp").size(), 2500u);
}

}  // namespace
}  // namespace drovane::testing
