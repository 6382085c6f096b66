// The POSIX system layer on real files and processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovane/posix_system.h"
#include "support/test_system.h"

namespace drovane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PosixFiles, WriteExtendAndReadBack) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  const std::string path = dir / "out.bin";
  const Bytes data = RandomBytes(70000, 1);
  auto out = system.OpenWrite(path);
  out->Write(data.data(), data.size());
  out->ExtendTo(data.size() + 1000);
  out->ExtendTo(data.size());  // never shortens
  out->Close();

  Bytes expected = data;
  expected.resize(data.size() + 1000, 0);
  EXPECT_TRUE(ReadFile(path) == expected);
  EXPECT_EQ(system.FileLength(path), expected.size());

  auto in = system.OpenRead(path);
  EXPECT_EQ(in->Length(), expected.size());
  Bytes back(expected.size() + 10);
  std::size_t got = 0;
  while (std::size_t n = in->Read(back.data() + got, back.size() - got)) got += n;
  back.resize(got);
  EXPECT_TRUE(back == expected);

  // Opening for writing replaces what was there.
  system.OpenWrite(path)->Close();
  EXPECT_EQ(system.FileLength(path), 0u);
}

TEST(PosixFiles, LengthsBeyondFourGiB) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  const std::string path = dir / "big.bin";
  constexpr std::uint64_t kLength = (6ull << 30) + 7;
  auto out = system.OpenWrite(path);
  out->Write("x", 1);
  out->ExtendTo(kLength);
  out->Write("y", 1);  // at the new end
  out->Close();
  EXPECT_EQ(system.FileLength(path), kLength + 1);
  EXPECT_EQ(system.OpenRead(path)->Length(), kLength + 1);
}

TEST(PosixFiles, FailuresThrow) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  EXPECT_THROW(system.OpenRead(dir / "missing"), PlatformError);
  EXPECT_THROW(system.OpenRead(dir.path()), PlatformError);
  EXPECT_THROW(system.OpenWrite(dir / "no/such/folder"), PlatformError);
  EXPECT_THROW(system.OpenWrite(dir.path()), PlatformError);
  EXPECT_THROW(system.FileLength(dir / "missing"), PlatformError);
  EXPECT_THROW(system.FileLength(dir.path()), PlatformError);
}

// A named pipe with nobody at the other end would block an open for good and freeze the window;
// it is refused at once, for reading and for writing, like any file that is not a plain file.
TEST(PosixFiles, APipeIsRefusedWithoutWaiting) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ::alarm(20);  // a blocked open ends the test program instead of hanging it
  EXPECT_THROW(system.OpenRead(fifo), PlatformError);
  EXPECT_THROW(system.OpenWrite(fifo), PlatformError);
  EXPECT_THROW(system.OpenRead("/dev/null"), PlatformError);
  ::alarm(0);

  // Plain files still read and write as before, blocking as usual.
  const std::string plain = dir / "plain";
  auto out = system.OpenWrite(plain);
  out->Write("abc", 3);
  out->Close();
  auto in = system.OpenRead(plain);
  char back[4] = {0};
  EXPECT_EQ(in->Read(back, sizeof back), 3u);
  EXPECT_EQ(std::string(back), "abc");
}

// A symbolic link at a path being written is replaced by the new file; what it points to, a
// file, a folder or nothing, is left as it was.
TEST(PosixFiles, WritingReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  const std::string victim = dir / "victim";
  WriteFile(victim, Bytes{'k', 'e', 'e', 'p'});
  const std::string folder = dir / "folder";
  ::mkdir(folder.c_str(), 0777);
  for (const std::string& target : {victim, folder, dir / "nothing"}) {
    SCOPED_TRACE(target);
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto out = system.OpenWrite(link);
    out->Write("new", 3);
    out->Close();
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(link), (Bytes{'n', 'e', 'w'}));
    ::unlink(link.c_str());
  }
  EXPECT_EQ(ReadFile(victim), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_FALSE(std::filesystem::exists(dir / "nothing"));
}

// A new file takes the path only at Close(); one given up before that leaves the path as it was
// and nothing beside it.
TEST(PosixFiles, ANewFileTakesThePathOnlyWhenClosed) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  const std::string path = dir / "out.bin";
  WriteFile(path, {'o', 'l', 'd'});
  {
    auto out = system.OpenWrite(path);
    out->Write("new", 3);
    EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));
  }
  EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));
  auto out = system.OpenWrite(path);
  out->Write("new", 3);
  const auto file = out->Close();
  EXPECT_EQ(ReadFile(path), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(file->Path(), path);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A job file is held while its object lives, as another window sees it; its deletion takes only
// the file itself, never one that has taken its name since.
TEST(PosixFiles, AJobFileIsHeldAndDeletedOnlyWhereItStillIs) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  PosixSystem other_window(Bytes{}, dir.path());
  const std::string path = dir / "orig.map.tmp";
  auto write = [&] {
    auto out = system.OpenWrite(path);
    out->Write("copy", 4);
    return out->Close();
  };
  {
    auto file = write();
    EXPECT_TRUE(other_window.HeldByAnotherJob(path));
    EXPECT_TRUE(system.DeleteJobFile(*file));
    EXPECT_FALSE(Exists(path));
  }
  {
    auto file = write();
    file.reset();  // let go, left in place
    EXPECT_FALSE(other_window.HeldByAnotherJob(path));
    EXPECT_TRUE(Exists(path));
  }
  {
    auto file = write();
    WriteFile(dir / "theirs", {'t'});
    ASSERT_EQ(::rename((dir / "theirs").c_str(), path.c_str()), 0);
    EXPECT_TRUE(system.DeleteJobFile(*file));  // ours is gone from the path already
    EXPECT_EQ(ReadFile(path), (Bytes{'t'}));
  }
  EXPECT_FALSE(other_window.HeldByAnotherJob(dir / "missing"));
  EXPECT_FALSE(other_window.HeldByAnotherJob(dir.path()));
}

TEST(PosixFiles, ListingAttributesDeleteAndIdentity) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  const std::string plain = dir / "plain.map";
  const std::string hidden = dir / ".hidden.map";
  const std::string star = dir / "*.map";  // a real file with a wildcard in its name
  const std::string folder = dir / "folder";
  const std::string fifo = dir / "pipe";
  const std::string link = dir / "link.map";
  const std::string hard = dir / "hard.map";
  WriteFile(plain, {1});
  WriteFile(hidden, {1});
  WriteFile(star, {1});
  ::mkdir(folder.c_str(), 0777);
  ::mkfifo(fifo.c_str(), 0666);
  ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(plain.c_str(), hard.c_str()), 0);

  struct Case {
    std::string path;
    std::string listed;
    bool has_attributes;
    FileAttributes attributes;
  };
  const Case cases[] = {
      {plain, "plain.map", true, {false, false, false}},
      {link, "link.map", true, {false, false, false}},
      {hidden, "", true, {false, true, false}},
      {star, "*.map", true, {false, false, false}},  // a name, not a pattern
      {dir / "?lain.map", "", false, {}},
      {folder, "", true, {true, false, false}},
      {fifo, "", true, {false, false, true}},
      {dir / "missing", "", false, {}},
      {plain + "/x", "", false, {}},
      {"", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(system.ListOne(c.path), c.listed);
    const auto attributes = system.Attributes(c.path);
    ASSERT_EQ(attributes.has_value(), c.has_attributes);
    if (attributes) {
      EXPECT_EQ(attributes->directory, c.attributes.directory);
      EXPECT_EQ(attributes->hidden, c.attributes.hidden);
      EXPECT_EQ(attributes->system, c.attributes.system);
    }
  }

  EXPECT_TRUE(system.SameFile(plain, hard));
  EXPECT_TRUE(system.SameFile(plain, link));
  EXPECT_TRUE(system.SameFile(plain, dir.path() + "/./plain.map"));
  EXPECT_FALSE(system.SameFile(plain, hidden));
  EXPECT_FALSE(system.SameFile(plain, dir / "missing"));
}

TEST(PosixSystemSetup, ResourceAndProgramFolder) {
  const Bytes image = RandomBytes(5000, 2);
  PosixSystem borrowed(image.data(), image.size());
  EXPECT_TRUE(borrowed.LoadResource("CUSTOM", 101) == image);
  EXPECT_THROW(borrowed.LoadResource("CUSTOM", 102), PlatformError);
  EXPECT_THROW(PosixSystem(Bytes{}).LoadResource("CUSTOM", 101), PlatformError);

  char self[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string exe = self;
  EXPECT_EQ(borrowed.ProgramFolder(), exe.substr(0, exe.find_last_of('/')));
  EXPECT_EQ(PosixSystem(image, "/opt/My Tools").ProgramFolder(), "/opt/My Tools");
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The patch creator is written out as plain data, in a folder whose name may hold spaces and
// any script; the line reaches it split by the standard rules, with no shell between, and it runs
// without a terminal.
TEST(PosixProcesses, StartsAWrittenProgramHiddenWithItsArgumentsIntact) {
  TempDir dir;
  const std::string folder = dir / "Мои программы";
  ::mkdir(folder.c_str(), 0777);
  PosixSystem system(ReadFile(DROVANE_PROBE), folder);
  const std::string program = folder + "/_temp.exe";
  const mode_t old_umask = ::umask(0027);
  const auto file = system.WritePatchCreator(program, system.LoadResource("CUSTOM", 101));
  ::umask(old_umask);
  struct stat st;
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);  // executable wherever readable
  // What starts is the file written, even once another has taken its name.
  const std::string other = dir / "other";
  WriteText(other, "#!/bin/sh\nexit 9\n");
  ASSERT_EQ(::chmod(other.c_str(), 0755), 0);
  ASSERT_EQ(::rename(other.c_str(), program.c_str()), 0);
  const std::string report = dir / "report.txt";

  auto child = system.StartHidden(*file, "\"" + program + "\" \"" + report +
                                             "\" 3 \"a b\" $HOME ; 地図\\\"x \"\"");
  ASSERT_TRUE(WaitUntilEnded(*child));
  EXPECT_EQ(child->ExitCode(), 3);
  EXPECT_EQ(ReadLines(report),
            (std::vector<std::string>{"arg:" + program, "arg:" + report, "arg:3", "arg:a b",
                                      "arg:$HOME", "arg:;", "arg:地図\"x", "arg:",
                                      "fd0:/dev/null", "fd1:/dev/null", "fd2:/dev/null",
                                      "session:own"}));
}

TEST(PosixProcesses, AProgramThatCannotStartThrows) {
  TempDir dir;
  PosixSystem system(Bytes{}, dir.path());
  // Plain data, not made executable: no program the system can start.
  auto out = system.OpenWrite(dir / "data");
  out->Write("data", 4);
  const auto data = out->Close();
  EXPECT_THROW(system.StartHidden(*data, "\"" + (dir / "data") + "\" c a b c"), PlatformError);
  EXPECT_THROW(system.StartHidden(*data, "   "), PlatformError);
  EXPECT_EQ(system.FindWindow(dir / "data"), 0u);
}

}  // namespace
}  // namespace drovane::testing
