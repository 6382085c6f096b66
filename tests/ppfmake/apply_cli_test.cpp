// Runs the real ppfmake on apply and undo runs that cannot finish (a record past what the volume
// holds, a full disk, a file-size limit reached half-way, an image that cannot be written): each
// must exit with 4, say why, and leave the image byte for byte as it was. Also the test run, the
// help and version commands, and what s says of a bare patch.
#include <gtest/gtest.h>

#include "testsupport/datagen.h"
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

using testsupport::Noise;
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
    WriteText(P("tail.ppf"), Patch3({{0, "abc"}, {35000, "xyz"}}, &image_));
    // Overwrites 30,000 of the image's 40,000 bytes: a journal of as many.
    std::vector<std::pair<std::uint64_t, std::string>> dense;
    for (std::uint64_t at = 0; at < 30000; at += 250) dense.push_back({at, std::string(250, 'D')});
    WriteText(P("dense.ppf"), Patch3(dense, &image_));
    // 2 MiB into the holes of a sparse image of 4 MiB whose first 40,000 bytes are data.
    std::string sparse = image_;
    sparse.resize(4u << 20, '\0');
    std::vector<std::pair<std::uint64_t, std::string>> into_holes = {{100, "abc"}};
    for (std::uint64_t at = 1u << 20; at < (3u << 20); at += 255)
      into_holes.push_back({at, std::string(255, 'h')});
    WriteText(P("holes.ppf"), Patch3(into_holes, &sparse));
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

enum class Where { kHere, kFullTmpfs, kReadOnlyTmpfs, kTinyTmpfs };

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
  bool sparse = false;  // the image extended to 4 MiB with a hole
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
  if (c.where != Where::kHere) {
    script += std::string("mount -t tmpfs -o size=") + (c.where == Where::kTinyTmpfs ? "64k" : "1m") +
              " none '" + work + "' || exit 97\n";
  }
  script += "cd '" + work + "' && cp '" + P("image") + "' image";
  if (c.sparse) script += " && truncate -s 4M image '" + P("image") + "'";
  if (c.where == Where::kReadOnlyTmpfs) script += " && mount -o remount,ro '" + work + "'";
  if (c.where != Where::kHere) script += " && umount -l '" + work + "'";
  script += " || { cd /; umount -l '" + work + "' 2>/dev/null; exit 97; }\n";
  if (c.sparse) script += "du_before=$(du -k image | cut -f1)\n";
  if (*c.limit != '\0') script += std::string("ulimit -f ") + c.limit + "\n";
  script += "'" PPFMAKE_PATH "' " + std::string(c.command) + " image '" + P(c.patch) + "'\n";
  script += "rc=$?\n";
  script += "cmp -s image '" + P("image") + "' || exit 98\n";
  if (c.sparse)  // the holes the run filled given back
    script += "[ \"$(du -k image | cut -f1)\" -le \"$du_before\" ] || exit 96\n";
  script += "[ \"$(ls -A .)\" = image ] || exit 99\n";
  script += "exit $rc\n";
  shell.push_back(script);
  const Result r = Run(shell);
  ASSERT_NE(r.code, kNoVolume) << "the small volume could not be made: " << r.err;
  EXPECT_NE(r.code, kChanged) << "the image was changed: " << r.err;
  EXPECT_NE(r.code, kLeftBehind) << "a file was left beside the image";
  EXPECT_NE(r.code, 96) << "the holes the run filled stay filled";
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
    // Past the limit already inside the image: the write there fails, and laying back needs no
    // write there, since the run never changed those bytes.
    {"apply_limit_below_the_image_length", "a", "tail.ppf", Where::kHere, "60",
     "the file is unchanged"},
    {"undo_limit_below_the_image_length", "u", "tail.ppf", Where::kHere, "60",
     "the file is unchanged"},
    // The journal itself does not fit: 30,000 bytes in a tmpfs of 64 KiB that the image fills.
    {"apply_no_room_for_the_journal", "a", "dense.ppf", Where::kTinyTmpfs, "", "with its journal"},
    // A sparse image: filling its holes counts against the room, and holes filled before a write
    // fails are given back.
    {"apply_into_holes_full_disk", "a", "holes.ppf", Where::kFullTmpfs, "", "free space", true},
    {"apply_into_holes_past_file_size_limit", "a", "holes.ppf", Where::kHere, "4096",
     "the file is unchanged", true},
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

// Under limits of the address space from too little to start with to plenty, a run of a or u
// over 16 MiB of changes either goes through or leaves the image as it was, with nothing beside
// it; the memory it takes does not grow with the patch, so a small limit is enough.
TEST_F(ApplyCli, UnderAMemoryLimitARunGoesThroughOrLeavesTheImageAsItWas) {
  const std::string base = Noise(16u << 20, 5), changed = Noise(16u << 20, 6);
  WriteText(P("base"), base);
  WriteText(P("changed"), changed);
  ASSERT_EQ(Ppfmake({"c", "-u", P("base"), P("changed"), P("p.ppf")}).code, 0);
  int failed = 0, through = 0;
  for (const char* command : {"a", "u"}) {
    const std::string& before = *command == 'a' ? base : changed;
    const std::string& after = *command == 'a' ? changed : base;
    for (int megabytes = 4; megabytes <= 40; megabytes += 2) {
      SCOPED_TRACE(std::string(command) + " under " + std::to_string(megabytes) + " MB");
      WriteText(P("work/image"), before);
      const Result r = Run({"/bin/sh", "-c",
                            "ulimit -v " + std::to_string(megabytes * 1000) + " && exec '" +
                                PPFMAKE_PATH + "' " + command + " '" + P("work/image") + "' '" +
                                P("p.ppf") + "'"});
      const std::string now = ReadText(P("work/image"));
      if (r.code == ppfmake::kExitOk) {
        ++through;
        EXPECT_TRUE(now == after);
      } else {
        ++failed;
        EXPECT_TRUE(now == before) << r.err;
      }
      EXPECT_EQ(fs::directory_iterator(dir_ / "work")->path().filename(), "image");
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "work"), fs::directory_iterator()), 1);
    }
  }
  EXPECT_GT(failed, 0) << "no limit was small enough to fail a run";
  EXPECT_GT(through, 0) << "no limit let a run through";
}

// A btrfs volume made for the test in a loop file: overwriting a byte there takes new room, so
// the room check counts the overwrite besides the journal and refuses, before the first write,
// a run the nearly full volume could not finish; with room made, the same run goes through.
TEST_F(ApplyCli, OnANearlyFullCopyOnWriteVolumeTheOverwriteCountsToo) {
  const std::string base = Noise(16u << 20, 7);
  std::string changed = base;
  const std::string noise = Noise(12u << 20, 8);
  changed.replace(0, noise.size(), noise);
  WriteText(P("base"), base);
  WriteText(P("changed"), changed);
  ASSERT_EQ(Ppfmake({"c", P("base"), P("changed"), P("p.ppf")}).code, 0);
  const std::string work = P("work");
  std::string script =
      "truncate -s 160M '" + P("volume") + "' && mkfs.btrfs -q '" + P("volume") +
      "' >/dev/null 2>&1 || exit 97\n"
      "mount -o loop '" + P("volume") + "' '" + work + "' 2>/dev/null || exit 97\n"
      // Where the volume is mounted outside a namespace of its own, it goes when the shell does.
      "trap \"umount -l '" + work + "' 2>/dev/null\" EXIT\n"
      "cp '" + P("base") + "' '" + work + "/image' && sync\n"
      // Leave about 18 MiB free: room for the 12 MiB journal, not for the copies on top.
      "avail=$(df -B1 --output=avail '" + work + "' | tail -1)\n"
      "fallocate -l $((avail - 18 * 1048576)) '" + work + "/filler' || exit 97\n"
      "sync\n"
      "'" PPFMAKE_PATH "' a '" + work + "/image' '" + P("p.ppf") + "'\n"
      "echo \"refused=$?\"\n"
      "cmp -s '" + work + "/image' '" + P("base") + "' && echo unchanged\n"
      "ls '" + work + "'\n"
      "rm '" + work + "/filler' && sync\n"
      "'" PPFMAKE_PATH "' a '" + work + "/image' '" + P("p.ppf") + "'\n"
      "echo \"applied=$?\"\n"
      "cmp -s '" + work + "/image' '" + P("changed") + "' && echo patched\n"
      "ls '" + work + "'\n";
  const VolumeRoute& route = SmallVolumeRoute();
  if (route.shell.empty())
    GTEST_SKIP() << "cannot run: this case needs a volume of its own, and here there is "
                 << route.why_none;
  std::vector<std::string> shell = route.shell;
  shell.push_back(script);
  const Result r = Run(shell);
  if (r.code == kNoVolume)
    GTEST_SKIP() << "no btrfs volume here: loop devices are not allowed, or there is no "
                    "mkfs.btrfs";
  EXPECT_EQ(r.out,
            "Done.\nrefused=4\nunchanged\nfiller\nimage\nDone.\napplied=0\npatched\nimage\n")
      << r.err;
  EXPECT_NE(r.err.find("the copies the volume makes of what it overwrites"), std::string::npos)
      << r.err;
}

// What r, a, u and s say of a journal beside the image: none, one never completed, and one
// that cannot be laid back, which keeps every command but s from touching the image.
TEST_F(ApplyCli, TheCommandsSayWhatTheyFindBesideTheImage) {
  const std::string journal = P("image.ppf-journal");
  Result r = Ppfmake({"r", P("image")});
  EXPECT_EQ(r.code, ppfmake::kExitOk);
  EXPECT_EQ(r.out, "Nothing to put back: " + P("image") + " has no journal beside it.\nDone.\n");
  EXPECT_EQ(Ppfmake({"r", P("missing")}).code, ppfmake::kExitUnreadableInput);

  // The header of a journal that was never completed: state 0, the header's CRC-32 right.
  std::string head = std::string("PPFJRNL\x1A", 8) + Le(1, 4) + Le(0, 4) + std::string(44, '\0');
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : head) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  const std::string unfinished = head + Le(~crc, 4);
  for (const char* command : {"r", "a"}) {
    SCOPED_TRACE(command);
    WriteText(journal, unfinished);
    std::vector<std::string> items = {command, P("image")};
    if (*command == 'a') items.push_back(P("grow.ppf"));
    r = Ppfmake(items);
    EXPECT_EQ(r.code, ppfmake::kExitOk) << r.err;
    EXPECT_EQ(r.out.rfind("Removed the unfinished journal " + journal +
                          " of an interrupted run; it had not changed " + P("image") + " yet.\n", 0),
              0u) << r.out;
    EXPECT_FALSE(fs::exists(journal));
    WriteText(P("image"), image_);
  }

  // Torn inside its header: never laid back, and no run begins on the image.
  for (const char* command : {"r", "a", "u", "s"}) {
    SCOPED_TRACE(command);
    WriteText(journal, unfinished.substr(0, 30));
    std::vector<std::string> items = {command, P("image")};
    if (*command == 'a' || *command == 'u') items.push_back(P("grow.ppf"));
    r = Ppfmake(items);
    EXPECT_EQ(r.code, ppfmake::kExitPartlyChanged);
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_NE(r.err.find("journal beside it that is damaged or belongs to another file"),
              std::string::npos) << r.err;
    EXPECT_EQ(ReadText(P("image")), image_);
    EXPECT_EQ(ReadText(journal), unfinished.substr(0, 30));
  }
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
