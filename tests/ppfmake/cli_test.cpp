// Runs the real ppfmake program: its texts on each stream, its exit codes, and what it leaves
// on disk, for good runs and for every kind of refusal.
#include <gtest/gtest.h>

#include "testsupport/files.h"
#include "testsupport/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <iostream>
#include <vector>

#include "ppfmake/exit_codes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Result = testsupport::RunResult;

using testsupport::ReadText;
using testsupport::WriteText;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "folder");
    original_ = std::string(40000, 'a');
    modified_ = original_;
    modified_[100] = 'X';
    modified_[20000] = 'Y';
    WriteText(dir_ / "a", original_);
    WriteText(dir_ / "b", modified_);
    WriteText(dir_ / "short", original_.substr(1));
    WriteText(dir_ / "diz", "Greetings\n");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // Runs ppfmake with the items (or, through_shell, the items as a whole command line).
  Result Run(const std::vector<std::string>& items, bool through_shell = false) {
    std::vector<std::string> argv_store;
    if (!through_shell) argv_store.push_back(PPFMAKE_PATH);
    argv_store.insert(argv_store.end(), items.begin(), items.end());
    // The program must end by itself; one that is still running after half a minute is stopped
    // and counts as failed (code -1).
    const Result r = testsupport::RunProgram(argv_store, 30000);
    if (r.timed_out) ADD_FAILURE() << "ppfmake did not end by itself";
    return r;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const testsupport::TempDir scratch_{"ppfmake-cli"};
  const fs::path dir_{scratch_.path()};
  std::string original_, modified_;
};

const std::vector<std::string> kInputs = {"a", "b", "diz", "fifo", "folder", "short"};

TEST_F(Cli, CreatesAPatchWithDoneAloneOnStandardOutput) {
  for (const char* command : {"c", "C", "create"}) {
    fs::remove(P("p.ppf"));
    const Result r = Run({command, P("a"), P("b"), P("p.ppf")});
    EXPECT_EQ(r.code, ppfmake::kExitOk) << command;
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_EQ(r.err, "");  // no progress line when standard error is not a terminal
    // Header and block, records at 100, 20000 and the last byte.
    EXPECT_EQ(fs::file_size(P("p.ppf")), 1084u + 3 * 10u);
  }
  // Applying it to the original gives the modified file.
  fs::copy_file(P("a"), P("t"));
  const Result r = Run({"a", P("t"), P("p.ppf")});
  EXPECT_EQ(r.code, ppfmake::kExitOk);
  EXPECT_EQ(r.out, "Done.\n");
  EXPECT_EQ(ReadText(P("t")), modified_);
}

TEST_F(Cli, SizesThatDifferGiveTheExactTextAndNoPatch) {
  WriteText(P("p.ppf"), "earlier");
  const Result r = Run({"c", P("a"), P("short"), P("p.ppf")});
  EXPECT_EQ(r.code, ppfmake::kExitSizeMismatch);
  EXPECT_EQ(r.out, "Error: bin files are different in size.\nDone.\n");
  EXPECT_EQ(r.err, "Error: " + P("a") + " has 40000 bytes, " + P("short") + " has 39999 bytes.\n");
  EXPECT_EQ(ReadText(P("p.ppf")), "earlier");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> items;  // "@x" stands for the path of file x in the test folder
  int code;
  const char* err_has;             // a piece of the message on standard error
};

// Keeps the case's name, not a dump of its bytes, in test listings.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CliRefusal : public Cli, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliRefusal, ExitsWithItsCodeSaysWhyAndWritesNothing) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> items;
  for (const std::string& item : c.items) items.push_back(item[0] == '@' ? P(item.substr(1)) : item);
  WriteText(P("p.ppf"), "earlier");
  const Result r = Run(items);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.out, "Done.\n");
  EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  std::vector<std::string> expected = kInputs;
  expected.push_back("p.ppf");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(ReadText(P("p.ppf")), "earlier");
  EXPECT_EQ(ReadText(P("a")), original_);
  EXPECT_EQ(ReadText(P("b")), modified_);
}

const RefusalCase kRefusals[] = {
    {"no_items", {}, ppfmake::kExitUsage, "Usage:"},
    {"unknown_command", {"x", "@a", "@b", "@p.ppf"}, ppfmake::kExitUsage, "unknown command"},
    {"two_paths", {"c", "@a", "@b"}, ppfmake::kExitUsage, "needs 3 paths"},
    {"unknown_switch", {"c", "-z", "@a", "@b", "@p.ppf"}, ppfmake::kExitUsage, "unknown switch"},
    {"switch_for_show", {"s", "-u", "@p.ppf"}, ppfmake::kExitUsage, "unknown switch"},
    {"switch_without_value", {"c", "-d", "@a", "@b", "@p.ppf"}, ppfmake::kExitUsage, "needs a value"},
    {"long_description", {"c", "-d", std::string(51, 'd'), "@a", "@b", "@p.ppf"},
     ppfmake::kExitUsage, "longer than 50"},
    {"missing_original", {"c", "@none", "@b", "@p.ppf"}, ppfmake::kExitUnreadableInput, "no such file"},
    {"folder_as_modified", {"c", "@a", "@folder", "@p.ppf"}, ppfmake::kExitUnreadableInput, "folder"},
    {"empty_path", {"c", "", "@b", "@p.ppf"}, ppfmake::kExitUnreadableInput, "empty"},
    {"missing_diz", {"c", "-f", "@none", "@a", "@b", "@p.ppf"}, ppfmake::kExitUnreadableInput,
     "no such file"},
    // A pipe has no size and no positions; opening one must not wait for a writer.
    {"fifo_as_original", {"c", "@fifo", "@b", "@p.ppf"}, ppfmake::kExitUnreadableInput,
     "cannot be opened"},
    {"fifo_as_diz", {"c", "-f", "@fifo", "@a", "@b", "@p.ppf"}, ppfmake::kExitUnreadableInput,
     "cannot be opened"},
    {"fifo_as_patch", {"s", "@fifo"}, ppfmake::kExitUnreadableInput, "cannot be opened"},
    {"patch_is_original", {"c", "@a", "@b", "@a"}, ppfmake::kExitWouldOverwriteInput, "input"},
    {"patch_is_modified", {"c", "@a", "@b", "@b"}, ppfmake::kExitWouldOverwriteInput, "input"},
    {"patch_in_missing_folder", {"c", "@a", "@b", "@none/p.ppf"}, ppfmake::kExitUnwritable,
     "cannot be created"},
    {"patch_path_is_folder", {"c", "@a", "@b", "@folder"}, ppfmake::kExitPatchIsFolder, "is a folder"},
    {"show_not_a_patch", {"s", "@a"}, ppfmake::kExitBadPatch, "not a PPF patch"},
    {"apply_not_a_patch", {"a", "@b", "@a"}, ppfmake::kExitBadPatch, "not a PPF patch"},
    {"apply_missing_patch", {"a", "@b", "@none"}, ppfmake::kExitUnreadableInput, "no such file"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures the system explains: the message gives its words, and the code tells the cause apart
// for the window. Run as a user without privileges (as root, through setpriv as nobody) where
// permissions matter, and on a tiny tmpfs of a mount namespace of its own for a full volume.
TEST_F(Cli, ASystemFailureSaysTheSystemsReasonAndHasItsCode) {
  constexpr int kCannotSetUp = 97;
  struct Case {
    const char* name;
    const char* setup;  // shell lines, in the case's folder $w, which holds the images a and b
    const char* patch;  // the patch path, in $w
    bool unprivileged;
    bool tmpfs;
    int code;
    const char* err_has;
  };
  const Case cases[] = {
      {"patch folder not writable", "mkdir ro && chmod 555 ro", "ro/p.ppf", true, false,
       ppfmake::kExitAccessDenied, "cannot be created: permission denied"},
      {"input not readable", "chmod 600 a", "p.ppf", true, false, ppfmake::kExitUnreadableInput,
       "cannot be opened: permission denied"},
      {"folder at the patch path", "mkdir p.ppf", "p.ppf", false, false,
       ppfmake::kExitPatchIsFolder, "is a folder"},
      {"volume full", "", "full/p.ppf", false, true, ppfmake::kExitNoSpace,
       "writing failed: no space left on device"},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string w =
        (fs::temp_directory_path() / ("drovane-cause-" + std::to_string(getpid()))).string();
    std::string script = "set -e\nw='" + w + "'\n";
    script += "rm -rf \"$w\"\nmkdir -p \"$w\"\nchmod 755 \"$w\"\n";
    // Images that differ everywhere: the patch is about 1 MiB.
    script += "head -c 1048576 /dev/urandom > \"$w/a\"\n";
    script += "head -c 1048576 /dev/urandom > \"$w/b\"\n";
    script += "chmod 644 \"$w/a\" \"$w/b\"\ncd \"$w\"\n" + std::string(c.setup) + "\n";
    if (c.tmpfs)
      script += "mkdir full\nmount -t tmpfs -o size=64k none \"$w/full\" 2>/dev/null || exit 97\n";
    script += "set +e\n";
    std::string run = "'" PPFMAKE_PATH "' c \"$w/a\" \"$w/b\" \"$w/" + std::string(c.patch) + "\"";
    if (c.unprivileged && root) run = "setpriv --reuid=65534 --regid=65534 --clear-groups " + run;
    script += run + "\nrc=$?\n";
    // No patch, and nothing else beside where it would be.
    script += "p=\"$w/" + std::string(c.patch) + "\"\n";
    script += "[ -e \"$p\" ] && [ ! -d \"$p\" ] && exit 98\n";
    script += "left=$(ls \"$(dirname \"$p\")\" | grep -v -x -e a -e b -e p.ppf -e ro -e full)\n";
    script += "[ -z \"$left\" ] || exit 99\n";
    if (c.tmpfs) script += "umount \"$w/full\"\n";
    script += "rm -rf \"$w\"\nexit $rc\n";
    Result r = c.tmpfs ? Run({"unshare", "-m", "/bin/sh", "-c", script}, true)
                       : Run({"/bin/sh", "-c", script}, true);
    // Where no mount namespace may be made (a container), the small tmpfs is mounted where the
    // case runs, if it may mount at all; the script takes it out again.
    if (c.tmpfs && r.code != kCannotSetUp && r.err.find("unshare") != std::string::npos)
      r = Run({"/bin/sh", "-c", script}, true);
    if (r.code == kCannotSetUp) {
      std::cout << "[  SKIPPED ] " << c.name
                << ": cannot run: no small tmpfs can be mounted here (not allowed to mount)\n";
      continue;
    }
    EXPECT_NE(r.code, 98) << "a patch was left behind";
    EXPECT_NE(r.code, 99) << "a temporary file was left behind";
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "Done.\n");
  }
}

TEST_F(Cli, ApplyAndUndoRefuseWhatDoesNotFit) {
  ASSERT_EQ(Run({"c", "-u", P("a"), P("b"), P("undo.ppf")}).code, ppfmake::kExitOk);
  ASSERT_EQ(Run({"c", P("a"), P("b"), P("plain.ppf")}).code, ppfmake::kExitOk);
  const std::string patch = ReadText(P("undo.ppf"));
  WriteText(P("cut.ppf"), patch.substr(0, patch.size() - 5));

  std::string other = original_;
  other[0x9320 + 3] = 'z';  // inside the validation block
  WriteText(P("t"), other);
  struct Case {
    std::vector<std::string> items;
    int code;
    const char* err_has;
  };
  const Case cases[] = {
      {{"a", P("t"), P("plain.ppf")}, ppfmake::kExitWrongFile, "does not belong"},
      {{"u", P("t"), P("plain.ppf")}, ppfmake::kExitNoUndoData, "no undo data"},
      {{"a", P("t"), P("cut.ppf")}, ppfmake::kExitBadPatch, "truncated"},
      {{"u", P("t"), P("undo.ppf")}, ppfmake::kExitWrongFile, "does not belong"},
      {{"s", P("cut.ppf")}, ppfmake::kExitBadPatch, "truncated"},
      {{"u", P("t"), P("cut.ppf")}, ppfmake::kExitBadPatch, "truncated"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.items);
    EXPECT_EQ(r.code, c.code) << c.items[0] << " " << c.items.back();
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(P("t")), other);
  }
  // The right file: apply, then undo.
  WriteText(P("t"), original_);
  EXPECT_EQ(Run({"A", P("t"), P("undo.ppf")}).code, ppfmake::kExitOk);
  EXPECT_EQ(ReadText(P("t")), modified_);
  EXPECT_EQ(Run({"undo", P("t"), P("undo.ppf")}).code, ppfmake::kExitOk);
  EXPECT_EQ(ReadText(P("t")), original_);
}

TEST_F(Cli, AWriteThatFailsLeavesNoPatchAndKeepsTheEarlierOne) {
  // A file-size limit below the patch's size makes the writes fail part-way: in the last write
  // of a small patch, and in a write of a full buffer of a patch of some MiB, made beside the
  // record packing.
  WriteText(P("big_diz"), std::string(3000, 'd'));
  WriteText(P("big_a"), std::string(4 << 20, 'a'));
  WriteText(P("big_b"), std::string(4 << 20, 'b'));
  struct Case {
    const char* name;
    const char* blocks;  // the limit, in 512-byte blocks
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {"last_write", "2", {"-f", P("big_diz"), P("a"), P("b")}},
      {"buffer_written_aside", "2048", {P("big_a"), P("big_b")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(P("p.ppf"), "earlier");
    std::vector<std::string> items = {"/bin/sh", "-c",
                                      std::string("ulimit -f ") + c.blocks + " && exec \"$0\" \"$@\"",
                                      PPFMAKE_PATH, "c"};
    items.insert(items.end(), c.inputs.begin(), c.inputs.end());
    items.push_back(P("p.ppf"));
    const Result r = Run(items, /*through_shell=*/true);
    EXPECT_EQ(r.code, ppfmake::kExitUnwritable);
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_NE(r.err.find("writing failed"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(P("p.ppf")), "earlier");
    std::vector<std::string> expected = kInputs;
    for (const char* name : {"big_diz", "big_a", "big_b", "p.ppf"}) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
  }
}

// Permissions do not stop root; run as root, the program runs as an unprivileged user here.
TEST_F(Cli, AnUnreadableInputIsRefused) {
  fs::permissions(P("a"), fs::perms::none);
  const Result r =
      geteuid() == 0
          ? Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 PPFMAKE_PATH, "c", P("a"), P("b"), P("p.ppf")},
                /*through_shell=*/true)
          : Run({"c", P("a"), P("b"), P("p.ppf")});
  fs::permissions(P("a"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(r.code, ppfmake::kExitUnreadableInput);
  EXPECT_EQ(r.out, "Done.\n");
  EXPECT_NE(r.err.find("cannot be opened"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(P("p.ppf")));
}

TEST_F(Cli, SwitchesReachTheFormatAndShowReportsThem) {
  const Result made =
      Run({"c", "-U", "-n", "-g", "-d", "My patch", "-f", P("diz"), P("a"), P("b"), P("p.ppf")});
  ASSERT_EQ(made.code, ppfmake::kExitOk) << made.err;
  const Result r = Run({"s", P("p.ppf")});
  EXPECT_EQ(r.code, ppfmake::kExitOk);
  EXPECT_EQ(r.out,
            "Version:       PPF 3.0\n"
            "Description:   My patch\n"
            "Image type:    GI\n"
            "Validation:    off\n"
            "Undo data:     yes\n"
            "Records:       3\n"
            "Bytes changed: 3\n"
            "Image length:  at least 40000 bytes\n"
            "file_id.diz:   10 bytes\n"
            "Greetings\n"
            "Done.\n");
  EXPECT_EQ(fs::file_size(P("p.ppf")), 60u + 3 * 11u + 36u + 10u);
}

// With -r the sizes may differ; the patch applied to the original gives the modified file,
// followed by the original's tail where the modified file is shorter.
TEST_F(Cli, ResizeMakesAPatchBetweenFilesOfDifferentSizes) {
  std::string longer = original_ + "tail";
  WriteText(P("long"), longer);
  struct Case {
    const char* from;
    const char* to;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "b", modified_},
      {"long", "b", modified_ + "tail"},
      {"a", "b", modified_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const Result r = Run({"c", "-R", P(c.from), P(c.to), P("p.ppf")});
    EXPECT_EQ(r.code, ppfmake::kExitOk) << r.err;
    EXPECT_EQ(r.out, "Done.\n");
    fs::remove(P("t"));
    fs::copy_file(P(c.from), P("t"));
    EXPECT_EQ(Run({"a", P("t"), P("p.ppf")}).code, ppfmake::kExitOk);
    EXPECT_EQ(ReadText(P("t")), c.expected);
  }
}

// With -r the patch goes without its validation block only where the modified file ends before
// the block's end and the original has other bytes than zeros past that end; the block lies
// where the image type puts it (BIN 0x9320, GI 0x80A0). Every patch applies to the original.
TEST_F(Cli, ResizeLeavesOutOnlyABlockTheCutWouldBreak) {
  struct Case {
    const char* name;
    std::size_t modified_length;  // of the 40,000-byte original
    bool gi;
    bool validation;
  };
  const Case cases[] = {
      {"BIN, cut inside the block", 38000, false, false},
      {"BIN, cut before the block", 30000, false, false},
      {"BIN, cut past the block", 38688, false, true},
      {"BIN, longer", 50000, false, true},
      {"GI, cut past the block", 38000, true, true},
      {"GI, cut inside the block", 33000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string to = original_.substr(0, c.modified_length);
    to.resize(c.modified_length, 'q');
    to[50] = 'Q';
    WriteText(P("to"), to);
    std::vector<std::string> items = {"c", "-r", P("a"), P("to"), P("p.ppf")};
    if (c.gi) items.insert(items.begin() + 1, "-g");
    ASSERT_EQ(Run(items).code, ppfmake::kExitOk);
    const Result shown = Run({"s", P("p.ppf")});
    EXPECT_NE(shown.out.find(std::string("Validation:    ") + (c.validation ? "on\n" : "off\n")),
              std::string::npos)
        << shown.out;
    fs::remove(P("t"));
    fs::copy_file(P("a"), P("t"));
    EXPECT_EQ(Run({"a", P("t"), P("p.ppf")}).code, ppfmake::kExitOk);
  }
  // Where what the cut leaves out is zeros, the block stays: it matches the original.
  std::string zeros = original_;
  std::fill(zeros.begin() + 38000, zeros.end(), '\0');
  WriteText(P("z"), zeros);
  WriteText(P("to"), modified_.substr(0, 38000));
  ASSERT_EQ(Run({"c", "-r", P("z"), P("to"), P("p.ppf")}).code, ppfmake::kExitOk);
  EXPECT_NE(Run({"s", P("p.ppf")}).out.find("Validation:    on\n"), std::string::npos);
}

}  // namespace
