// Module1's helpers over the real POSIX system layer, on real files and processes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "drovane/module1.h"
#include "drovane/posix_system.h"
#include "support/test_system.h"

namespace drovane::testing {
namespace {

TEST(Module1, FileExistsAndShortPathOf) {
  TempDir dir;
  PosixSystem system(std::vector<std::uint8_t>{}, dir.path());
  const std::string plain = dir / "plain.map";
  const std::string spaced = dir / "with space.map";
  const std::string hidden = dir / ".hidden.map";
  const std::string folder = dir / "folder.map";
  WriteFile(plain, {1});
  WriteFile(spaced, {1});
  WriteFile(hidden, {1});
  ::mkdir(folder.c_str(), 0777);
  // A short form longer than 255 characters is fetched whole.
  std::string deep = dir.path();
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(60, static_cast<char>('a' + i));
    ::mkdir(deep.c_str(), 0777);
  }
  deep += "/deep.map";
  WriteFile(deep, {1});
  ASSERT_GT(deep.size(), 300u);

  struct Case {
    std::string path;
    bool exists;
    std::string short_path;
  };
  const Case cases[] = {
      {plain, true, plain},
      {spaced, true, spaced},  // no short names here: spaces and all
      {deep, true, deep},
      {hidden, true, ""},
      {folder, true, ""},
      {folder + "/", true, ""},
      {dir / "missing.map", false, ""},
      {dir / "*.map", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(system, c.path), c.exists);
    EXPECT_EQ(ShortPathOf(system, c.path), c.short_path);
  }

  // A listing that fails counts as one that finds nothing.
  TestSystem failing(std::vector<std::uint8_t>{}, dir.path());
  failing.listing_fails = true;
  EXPECT_EQ(ShortPathOf(failing, plain), "");
}

// A started process stands for the patch creator's hidden window: found by its program path,
// letter case ignored, while it runs; gone once it has ended.
TEST(Module1, FindWindowByTitleFollowsAStartedProcess) {
  TempDir dir;
  PosixSystem system(std::vector<std::uint8_t>{}, dir.path());
  const std::string probe = dir / "probe";
  const auto program = system.WritePatchCreator(probe, ReadFile(DROVANE_PROBE));
  std::string upper = probe;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));

  EXPECT_EQ(FindWindowByTitle(system, probe), 0u);  // before the start
  auto child = system.StartHidden(*program, "\"" + probe + "\" \"" + (dir / "out.txt") + "\" wait");
  const std::uintptr_t window = FindWindowByTitle(system, upper);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(FindWindowByTitle(system, probe + "x"), 0u);
  EXPECT_FALSE(child->HasEnded());
  EXPECT_FALSE(child->ExitCode().has_value());

  ::kill(static_cast<pid_t>(window), SIGTERM);
  ASSERT_TRUE(WaitUntilEnded(*child));
  EXPECT_EQ(FindWindowByTitle(system, probe), 0u);
  EXPECT_EQ(child->ExitCode(), 128 + SIGTERM);
}

}  // namespace
}  // namespace drovane::testing
