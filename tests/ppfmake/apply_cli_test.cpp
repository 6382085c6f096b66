// Runs the real ppfmake on apply and undo runs that cannot finish (a record past what the volume
// holds, a full disk, a file-size limit reached half-way, an image that cannot be written): each
// must exit with 4, say why, and leave the image byte for byte as it was. Also the test run, the
// help and version commands, and what s says of a bare patch.
#include <gtest/gtest.h>

#include "testsupport/files.h"
#include "testsupport/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app.h"
#include "ppfmake/exit_codes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Result = testsupport::RunResult;

using testsupport::ReadText;
using testsupport::WriteText;

std::string Le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A 3.0 patch without a validation block or description; with undo data from `original` (zeros
// past its end) when it is given.
std::string Patch3(const std::vector<std::pair<std::uint64_t, std::string>>& records,
                   const std::string* original = nullptr) {
  std::string p = "PPF30\x02" + std::string(50, ' ');
  p += std::string("\0\0", 2) + (original != nullptr ? '\1' : '\0') + '\0';
  for (const auto& [at, data] : records) {
    p += Le(at, 8) + static_cast<char>(data.size()) + data;
    if (original != nullptr) {
      for (std::size_t i = 0; i < data.size(); ++i)
        p += at + i < original->size() ? (*original)[at + i] : '\0';
    }
  }
  return p;
}

class ApplyCli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work");
    image_ = std::string(40000, 'a');
    for (std::size_t i = 0; i < image_.size(); i += 7) image_[i] = static_cast<char>(i / 7);
    WriteText(P("image"), image_);
    WriteText(P("far50.ppf"), Patch3({{0, "abc"}, {std::uint64_t{1} << 50, "x"}}, &image_));
    WriteText(P("far61.ppf"), Patch3({{0, "abc"}, {std::uint64_t{1} << 61, "x"}}, &image_));
    WriteText(P("far40.ppf"), Patch3({{0, "abc"}, {std::uint64_t{1} << 40, "x"}}, &image_));
    WriteText(P("grow2m.ppf"), Patch3({{0, "abc"}, {2u << 20, "x"}}, &image_));
    WriteText(P("grow.ppf"), Patch3({{0, "abc"}, {50000, "x"}}, &image_));
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the items as a program and its arguments; stdout and stderr go to files of their own.
  Result Run(std::vector<std::string> items) {
    const Result r = testsupport::RunProgram(items, 60000);
    if (r.timed_out) ADD_FAILURE() << "the run did not end by itself";
    return r;
  }

  Result Ppfmake(std::vector<std::string> items) {
    items.insert(items.begin(), PPFMAKE_PATH);
    return Run(items);
  }

  const testsupport::TempDir scratch_{"ppfmake-apply"};
  const fs::path dir_{scratch_.path()};
  std::string image_;
};

// Codes of the shell around ppfmake, far from its own.
constexpr int kNoVolume = 97;    // the small volume could not be made
constexpr int kChanged = 98;     // the image differs from what it was
constexpr int kLeftBehind = 99;  // a file other than the image is left beside it

enum class Where { kHere, kFullTmpfs, kReadOnlyTmpfs };

// How the cases that need a small volume of their own (a 1 MiB tmpfs) get one: in a mount
// namespace of their own where the system allows one; else, with the right to mount, mounted
// where they run and taken out of the tree again at once, so that only the shell working in it
// still reaches it and it goes with the shell whatever happens to the test. A container may
// allow neither; those cases then say so and do not run.
struct VolumeRoute {
  std::vector<std::string> shell;  // the shell to run the case's script in; empty for none
  std::string why_none;
};

const VolumeRoute& SmallVolumeRoute() {
  static const VolumeRoute route = [] {
    const testsupport::TempDir scratch("ppfmake-volume");
    const std::string mount = "mount -t tmpfs -o size=1m none '" + scratch.path() + "'";
    VolumeRoute r;
    const Result in_namespace =
        testsupport::RunProgram({"unshare", "-m", "/bin/sh", "-c", mount}, 30000);
    if (in_namespace.code == 0) {
      r.shell = {"unshare", "-m", "/bin/sh", "-c"};
      return r;
    }
    const Result here = testsupport::RunProgram(
        {"/bin/sh", "-c", mount + " && umount '" + scratch.path() + "'"}, 30000);
    if (here.code == 0) {
      r.shell = {"/bin/sh", "-c"};
      return r;
    }
    const auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    r.why_none = "no mount namespace (" + first_line(in_namespace.err) +
                 ") and no right to mount a tmpfs (" + first_line(here.err) + ")";
    return r;
  }();
  return route;
}

struct FailingWrite {
  const char* name;
  const char* command;  // a or u
  const char* patch;
  Where where;
  const char* limit;    // a shell's ulimit -f, in 512-byte blocks; empty for none
  const char* err_has;
};

void PrintTo(const FailingWrite& c, std::ostream* os) { *os << c.name; }

class ApplyCliFailingWrite : public ApplyCli, public ::testing::WithParamInterface<FailingWrite> {};

TEST_P(ApplyCliFailingWrite, ExitsWith4AndLeavesTheImageAsItWas) {
  const FailingWrite& c = GetParam();
  std::vector<std::string> shell = {"/bin/sh", "-c"};
  if (c.where != Where::kHere) {
    const VolumeRoute& route = SmallVolumeRoute();
    if (route.shell.empty())
      GTEST_SKIP() << "cannot run: this case needs a small volume of its own, and here there is "
                   << route.why_none;
    shell = route.shell;
  }
  // The shell works in `work`, where the image is copied (into the small volume where asked,
  // which is taken out of the tree once the shell is in it), runs ppfmake on the copy, and
  // compares it with the original.
  const std::string work = P("work");
  std::string script;
  if (c.where != Where::kHere) script += "mount -t tmpfs -o size=1m none '" + work + "' || exit 97\n";
  script += "cd '" + work + "' && cp '" + P("image") + "' image";
  if (c.where == Where::kReadOnlyTmpfs) script += " && mount -o remount,ro '" + work + "'";
  if (c.where != Where::kHere) script += " && umount -l '" + work + "'";
  script += " || { cd /; umount -l '" + work + "' 2>/dev/null; exit 97; }\n";
  if (*c.limit != '\0') script += std::string("ulimit -f ") + c.limit + "\n";
  script += "'" PPFMAKE_PATH "' " + std::string(c.command) + " image '" + P(c.patch) + "'\n";
  script += "rc=$?\n";
  script += "cmp -s image '" + P("image") + "' || exit 98\n";
  script += "[ \"$(ls -A .)\" = image ] || exit 99\n";
  script += "exit $rc\n";
  shell.push_back(script);
  const Result r = Run(shell);
  ASSERT_NE(r.code, kNoVolume) << "the small volume could not be made: " << r.err;
  EXPECT_NE(r.code, kChanged) << "the image was changed: " << r.err;
  EXPECT_NE(r.code, kLeftBehind) << "a file was left beside the image";
  EXPECT_EQ(r.code, ppfmake::kExitUnwritable) << r.err;
  EXPECT_EQ(r.out, "Done.\n");
  EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
}

const FailingWrite kFailingWrites[] = {
    // Records far past the end: refused, as too large or as too big for the free space.
    {"apply_record_at_2_50", "a", "far50.ppf", Where::kHere, "", "volume"},
    {"undo_record_at_2_50", "u", "far50.ppf", Where::kHere, "", "volume"},
    {"apply_record_at_2_61", "a", "far61.ppf", Where::kHere, "", "volume"},
    {"undo_record_at_2_61", "u", "far61.ppf", Where::kHere, "", "volume"},
    // A file-size limit stops the second write after the first went through: put back.
    {"apply_past_file_size_limit", "a", "grow.ppf", Where::kHere, "90", "the file is unchanged"},
    {"undo_past_file_size_limit", "u", "grow.ppf", Where::kHere, "90", "the file is unchanged"},
    // A disk of 1 MiB: growth it cannot hold, also the 1 TiB that a record at 2^40 asks for.
    {"apply_grow_full_disk", "a", "grow2m.ppf", Where::kFullTmpfs, "", "free space"},
    {"undo_grow_full_disk", "u", "grow2m.ppf", Where::kFullTmpfs, "", "free space"},
    {"apply_record_at_2_40_full_disk", "a", "far40.ppf", Where::kFullTmpfs, "", "free space"},
    {"apply_read_only_image", "a", "grow.ppf", Where::kReadOnlyTmpfs, "",
     "cannot be opened for writing"},
    {"undo_read_only_image", "u", "grow.ppf", Where::kReadOnlyTmpfs, "",
     "cannot be opened for writing"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ApplyCliFailingWrite, ::testing::ValuesIn(kFailingWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplyCli, ATestRunMakesTheRealRunsChecksAndWritesNothing) {
  std::string modified = image_;
  modified[100] = 'X';
  WriteText(P("modified"), modified);
  ASSERT_EQ(Ppfmake({"c", "-u", P("image"), P("modified"), P("real.ppf")}).code, 0);
  ASSERT_EQ(Ppfmake({"c", P("image"), P("modified"), P("plain.ppf")}).code, 0);
  std::string other = image_;
  other[0x9320 + 5] ^= 1;  // inside the validation block
  WriteText(P("other"), other);

  struct Case {
    std::vector<std::string> items;
    int code;
    const char* out;
    const char* err_has;
  };
  const Case cases[] = {
      {{"a", "-t", P("image"), P("real.ppf")}, ppfmake::kExitOk,
       "Test run: the patch can be applied; nothing was written.\nDone.\n", ""},
      {{"u", "-T", P("modified"), P("real.ppf")}, ppfmake::kExitOk,
       "Test run: the patch can be undone; nothing was written.\nDone.\n", ""},
      {{"a", "-t", P("other"), P("real.ppf")}, ppfmake::kExitWrongFile, "Done.\n", "does not belong"},
      {{"u", "-t", P("modified"), P("plain.ppf")}, ppfmake::kExitNoUndoData, "Done.\n", "no undo"},
      {{"a", "-t", P("image"), P("far50.ppf")}, ppfmake::kExitUnwritable, "Done.\n", "volume"},
      {{"a", "-x", P("image"), P("real.ppf")}, ppfmake::kExitUsage, "Done.\n", "unknown switch"},
  };
  for (const Case& c : cases) {
    const Result r = Ppfmake(c.items);
    EXPECT_EQ(r.code, c.code) << c.items[0] << " " << c.items[1] << " " << c.items.back();
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(P("image")), image_);
    EXPECT_EQ(ReadText(P("modified")), modified);
    EXPECT_EQ(ReadText(P("other")), other);
  }
  // The real run that the first test run vouched for goes through.
  EXPECT_EQ(Ppfmake({"a", P("image"), P("real.ppf")}).code, ppfmake::kExitOk);
  EXPECT_EQ(ReadText(P("image")), modified);
}

TEST_F(ApplyCli, HelpAndVersionGoToStandardOutputAndSucceed) {
  for (const char* item : {"--help", "-h", "help", "H"}) {
    const Result r = Ppfmake({item});
    EXPECT_EQ(r.code, ppfmake::kExitOk) << item;
    EXPECT_EQ(r.out, ppfmake::UsageText() + "Done.\n") << item;
    EXPECT_EQ(r.err, "") << item;
  }
  const Result r = Ppfmake({"--version"});
  EXPECT_EQ(r.code, ppfmake::kExitOk);
  EXPECT_EQ(r.out, "ppfmake " PROJECT_VERSION "\nDone.\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ApplyCli, ShowSaysNoneAndTheLengthThePatchNeeds) {
  const Result r = Ppfmake({"s", P("far50.ppf")});
  EXPECT_EQ(r.code, ppfmake::kExitOk);
  EXPECT_EQ(r.out,
            "Version:       PPF 3.0\n"
            "Description:   none\n"
            "Image type:    BIN\n"
            "Validation:    off\n"
            "Undo data:     yes\n"
            "Records:       2\n"
            "Bytes changed: 4\n"
            "Image length:  at least 1125899906842625 bytes\n"
            "file_id.diz:   none\n"
            "Done.\n");
}

}  // namespace
