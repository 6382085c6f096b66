// The window's handlers on the test backend: real files in a temporary folder, a scripted patch
// creator, timers ticked by hand.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovane/command_line.h"
#include "drovane/exit_messages.h"
#include "drovane/form1.h"
#include "drovane/layout.h"
#include "ppfmake/exit_codes.h"
#include "support/form_harness.h"

namespace drovane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Built from the shared caption constants, so the tests compare whole captions and a change to
// either constant needs no edit here.
const std::string kBusyCaption = std::string(kFormCaption) + kBusySuffix;

// Log lines the fake window is expected to record when a job locks its inputs. The tests compare
// logs by exact equality, so the order counts: changing the order in which the form disables its
// controls breaks them.
const std::vector<std::string> kLockLog = {"disable fromtxt", "disable totxt", "disable FromCmd",
                                           "disable ToCmd", "disable Make"};
// The same five controls in the same order as the lock sequence. Completion is expected to enable
// them before it touches the timers or the caption.
const std::vector<std::string> kUnlockLog = {"enable fromtxt", "enable totxt", "enable FromCmd",
                                             "enable ToCmd", "enable Make"};

// Flattens the parts in order, so an expected log can be put together from the shared lock and
// unlock sequences and a few lines written in place. An empty part adds nothing.
std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A patch creator that writes a small patch and ends with `code` at once.
void FinishAtStart(TestSystem& system, std::optional<int> code, bool write_patch = true) {
  // The process has already ended when Make_Click returns, so the first CheckIt tick can complete
  // the job. A `code` of nullopt stands for a process whose exit status could not be learnt.
  system.on_start = [code, write_patch](ScriptedProcess& p) {
    // Index 4 is the patch path only in the plain shape of five arguments: tool, "c", working
    // copy, modified file, patch. With "-n" there are six, index 4 would be the modified file, and
    // writing there would destroy an input; the size check rules that out.
    if (write_patch && p.args.size() == 5) WriteFile(p.args[4], {'P', 'P', 'F', '3', '0'});
    p.ended = true;
    p.exit_code = code;
  };
}

bool AllInputsEnabled(FakeWindow& w) {
  for (Control c : kInputControls) {
    if (!w.Enabled(c)) return false;
  }
  return true;
}

// The empty log shows that loading the form makes no logged change to the window. Both ticks
// return false because neither timer runs before a job has started.
TEST(Form1Window, LoadLeavesTheWindowAsLaidOut) {
  FormHarness h;
  EXPECT_TRUE(h.window.log.empty());
  EXPECT_EQ(h.form.SeenCount(), 0);
  EXPECT_EQ(h.form.MissCount(), 0);
  EXPECT_EQ(h.window.Caption(), kFormCaption);
  EXPECT_EQ(h.window.Text(Control::fromtxt), "");
  EXPECT_EQ(h.window.Text(Control::totxt), "");
  EXPECT_TRUE(AllInputsEnabled(h.window));
  EXPECT_FALSE(h.window.Tick(Timer::CheckIt));
  EXPECT_FALSE(h.window.Tick(Timer::DeletFiles));
  EXPECT_EQ(h.form.TempExePath(), "");
  EXPECT_EQ(h.form.WorkCopyPath(), "");
}

TEST(Form1Make, EmptyBoxesAreReportedInOrderAndChangeNothing) {
  struct Case {
    const char* original;
    const char* modified;
    std::vector<std::string> messages;
  };
  // The first row expects two messages, original before modified: the check of the second box
  // still runs after the first one has been reported.
  const Case cases[] = {
      {"", "", {"No Original map File", "No Moded map File"}},
      {"", "x.map", {"No Original map File"}},
      {"x.map", "", {"No Moded map File"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.original) + "|" + c.modified);
    FormHarness h;
    h.SetPaths(c.original, c.modified);
    h.form.Make_Click();
    ASSERT_EQ(h.window.messages.size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(h.window.messages[i], (RecordedMessage{c.messages[i], "Drovane", MessageIcon::None}));
    }
    EXPECT_EQ(h.window.LogOf("message").size(), h.window.log.size());  // nothing but messages
    // The refusal comes before the job's first write, so no patch creator file appears and no
    // process is started.
    EXPECT_FALSE(Exists(h.program_folder + "/_temp.exe"));
    EXPECT_TRUE(h.system.started_lines.empty());
  }
}

// A space is text, not emptiness: the job goes on and finds out later that there is no file.
TEST(Form1Make, ABoxOfSpacesIsNotEmpty) {
  FormHarness h;
  const std::string modified = h.File("mod.map", RandomBytes(10, 1));
  h.SetPaths(" ", modified);
  EXPECT_THROW(h.form.Make_Click(), ProgramEnded);
  EXPECT_EQ(h.window.messages.back().text, "Fatal Error");
}

TEST(Form1Job, PassesThroughBusyAndCleaningUpBackToIdle) {
  FormHarness h;
  const std::string original = h.File("orig.map", RandomBytes(4000, 2));
  const std::string modified = h.File("mod.map", RandomBytes(4100, 3));
  // Writes a patch but leaves `ended` alone, so the process counts as running until the test ends
  // it by hand. That makes the Busy state observable between two polls.
  h.system.on_start = [](ScriptedProcess& p) { WriteFile(p.args[4], {1, 2, 3}); };

  // The second round runs on the same form and expects exactly the same logs and counters, which
  // fails if the first job leaves a timer, a count or a caption behind.
  for (int job = 1; job <= 2; ++job) {
    SCOPED_TRACE(job);
    h.SetPaths(original, modified);
    // Expected order of the start: lock the inputs, set the busy caption, let pending events run
    // once, and start CheckIt last. The lock has to come before the events pass, or a second click
    // handled there could start another job.
    h.form.Make_Click();
    // Busy.
    EXPECT_EQ(h.window.log, Concat({kLockLog, {"caption " + kBusyCaption, "events", "timer CheckIt on"}}));
    EXPECT_EQ(h.window.Caption(), kBusyCaption);
    EXPECT_EQ(h.form.TempExePath(), h.program_folder + "/_temp.exe");
    EXPECT_EQ(h.form.WorkCopyPath(), original + ".tmp");
    EXPECT_TRUE(Exists(h.form.TempExePath()));
    EXPECT_TRUE(Exists(h.form.WorkCopyPath()));

    h.window.log.clear();
    // A poll that finds the process still running adds one to SeenCount and changes nothing in the
    // window, hence the empty log.
    ASSERT_TRUE(h.window.Tick(Timer::CheckIt));  // still running
    EXPECT_EQ(h.form.SeenCount(), 1);
    EXPECT_TRUE(h.window.log.empty());
    // `back()` picks the current job's process, since the list grows by one with each start. The
    // form learns of the end at its next CheckIt tick.
    h.system.processes.back()->ended = true;
    h.system.processes.back()->exit_code = 0;
    ASSERT_TRUE(h.window.Tick(Timer::CheckIt));
    // Cleaning up.
    EXPECT_EQ(h.window.log, Concat({kUnlockLog,
                                    {"timer CheckIt off", "timer DeletFiles on",
                                     "caption " + std::string(kFormCaption)}}));
    // Both counters are back at zero when the job completes, not when the next one starts, so the
    // second round begins from the same state as the first.
    EXPECT_EQ(h.form.SeenCount(), 0);
    EXPECT_EQ(h.form.MissCount(), 0);
    EXPECT_TRUE(h.window.messages.empty());

    // The first tick deletes both files, the second finds neither and stops: Idle.
    ASSERT_TRUE(h.window.Tick(Timer::DeletFiles));
    EXPECT_FALSE(Exists(h.form.WorkCopyPath()));
    EXPECT_FALSE(Exists(h.form.TempExePath()));
    EXPECT_TRUE(h.window.TimerEnabled(Timer::DeletFiles));
    // This tick still returns true, because the timer was on when it fired; the handler then finds
    // neither file and switches the timer off.
    ASSERT_TRUE(h.window.Tick(Timer::DeletFiles));
    EXPECT_FALSE(h.window.TimerEnabled(Timer::DeletFiles));
    EXPECT_EQ(h.window.Caption(), kFormCaption);
    EXPECT_TRUE(Exists(modified + ".ppf"));  // the patch stays
  }
}

TEST(Form1Job, WorkingCopyIsTheOriginalCutOrZeroExtendedToTheModifiedLength) {
  struct Case {
    const char* name;
    std::size_t original_length;
    std::size_t modified_length;
    bool stale_files;  // an interrupted earlier job left a longer working copy and tool file
  };
  // The 5,000 to 8,000 row expects 3,000 zeros after the original's bytes, and 8,000 to 5,000
  // drops the last 3,000. The 3 MiB row ends in 72 zeros (77 - 5), so both the copied bytes and
  // the tail are checked on a file that takes several passes.
  const Case cases[] = {
      {"longer", 5000, 8000, false},
      {"shorter", 8000, 5000, false},
      {"equal", 5000, 5000, false},
      {"longer than the copy buffer", (3u << 20) + 5, (3u << 20) + 77, false},
      {"over stale files", 5000, 6000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormHarness h;
    const Bytes original_bytes = RandomBytes(c.original_length, 4);
    const std::string original = h.File("orig.map", original_bytes);
    const std::string modified = h.File("mod.map", RandomBytes(c.modified_length, 5));
    if (c.stale_files) {
      // 20,000 stale bytes against a wanted 6,000: if the job wrote over the old file without
      // truncating or replacing it, 14,000 old bytes would remain at the end and the comparison
      // below would fail.
      h.File("orig.map.tmp", RandomBytes(20000, 6));
      WriteFile(h.program_folder + "/_temp.exe", RandomBytes(9000, 7));
    }
    Bytes seen_copy;
    // Reads the copy at the moment the patch creator starts, since it must be finished by then.
    // Counting from the end finds the working copy, third from last, whether or not an option such
    // as "-n" stands before the paths.
    h.system.on_start = [&](ScriptedProcess& p) { seen_copy = ReadFile(p.args.end()[-3]); };
    h.SetPaths(original, modified);
    h.form.Make_Click();

    // `resize` gives the expected content for both directions: it cuts the tail when the modified
    // file is shorter and appends zeros when it is longer.
    Bytes expected = original_bytes;
    expected.resize(c.modified_length, 0);
    EXPECT_TRUE(seen_copy == expected);
    EXPECT_TRUE(ReadFile(h.program_folder + "/_temp.exe") == h.tool_image);
    // Cutting and extending must happen on the copy alone; the user's original keeps its length
    // and its bytes.
    EXPECT_TRUE(ReadFile(original) == original_bytes);
  }
}

// A hard link at the working copy's path or the patch creator's, to a file of the user's, is
// replaced by the job's own file: the linked file keeps its bytes and its mode, and is neither
// the copy handed to the patch creator nor the program started.
TEST(Form1Job, AHardLinkAtAJobPathIsReplacedNotWrittenThrough) {
  FormHarness h;
  const Bytes victim_bytes = RandomBytes(5000, 40);
  const std::string victim = h.File("victim.bin", victim_bytes);
  ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
  const std::string original = h.File("orig.map", RandomBytes(3000, 41));
  const std::string modified = h.File("mod.map", RandomBytes(3500, 42));
  const std::string tool = h.program_folder + "/_temp.exe";
  // Both job paths now name the same inode as the victim. Opening either for writing, even with
  // truncation, would change the victim's bytes, so the job has to remove the name and create a
  // new file.
  ASSERT_EQ(::link(victim.c_str(), (original + ".tmp").c_str()), 0);
  ASSERT_EQ(::link(victim.c_str(), tool.c_str()), 0);
  // Both flags start as true so that the test fails if the start callback never runs. With false
  // as the initial value, a job that started nothing would pass these two checks.
  bool copy_is_the_victim = true, tool_is_the_victim = true;
  h.system.on_start = [&](ScriptedProcess& p) {
    // Compares file identity rather than content: the program started and the copy it is given
    // must be different inodes from the victim, not just files with the right bytes.
    copy_is_the_victim = h.system.SameFile(p.args.end()[-3], victim);
    tool_is_the_victim = h.system.SameFile(p.args[0], victim);
    p.ended = true;
    p.exit_code = 0;
  };
  h.SetPaths(original, modified);
  h.form.Make_Click();
  EXPECT_FALSE(copy_is_the_victim);
  EXPECT_FALSE(tool_is_the_victim);
  // 3,500 is the modified file's length: the 3,000 bytes of the original plus 500 zeros, and not
  // the victim's 5,000.
  EXPECT_EQ(ReadFile(original + ".tmp").size(), 3500u);
  EXPECT_TRUE(ReadFile(tool) == h.tool_image);
  h.TickUntilComplete();
  h.TickUntilClean();

  EXPECT_FALSE(Exists(original + ".tmp"));
  EXPECT_FALSE(Exists(tool));
  EXPECT_TRUE(ReadFile(victim) == victim_bytes);
  struct stat st;
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  // The mode belongs to the inode, so a chmod meant for the job's own file would show up here if
  // the link were still in place. A link count of 1 confirms that both extra names are gone and
  // the victim's own name is left.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(Form1Job, CommandLineHasTheFixedShape) {
  struct Case {
    const char* program_folder;
    const char* original;
    const char* modified;
    bool quoted_paths;
  };
  // In the rows with `quoted_paths` all three file paths contain a space. The plain rows expect
  // bare paths, which also requires that the harness's temporary folder has no space in its name.
  const Case cases[] = {
      {"prog", "orig.map", "mod.map", false},
      {"My Tools", "my orig.map", "my mod.map", true},
      {"Инструменты", "Карта 1.map", "地図 改.map", true},
      {"prog", "what?.map", "level*2.map", false},  // legal characters of file names here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program_folder);
    FormHarness h(c.program_folder);
    const std::string original = h.File(c.original, RandomBytes(100, 8));
    const std::string modified = h.File(c.modified, RandomBytes(120, 9));
    h.SetPaths(original, modified);
    h.form.Make_Click();
    ASSERT_EQ(h.system.started_lines.size(), 1u);
    const std::string tool = h.dir / c.program_folder + "/_temp.exe";
    const std::string work = original + ".tmp";
    const std::string patch = modified + ".ppf";
    // The patch creator's own path is quoted in both shapes, while the other paths are quoted only
    // in the rows that have spaces. The patch name is the modified file's full name plus ".ppf",
    // so "mod.map" gives "mod.map.ppf".
    const std::string expected =
        c.quoted_paths ? "\"" + tool + "\" c \"" + work + "\" \"" + modified + "\" \"" + patch + "\""
                       : "\"" + tool + "\" c " + work + " " + modified + " " + patch;
    EXPECT_EQ(h.system.started_lines[0], expected);
    // The argument list holds the bare paths whatever the quoting in the line, so a path with
    // spaces must come out as one argument without its quotes.
    EXPECT_EQ(h.system.processes[0]->args,
              (std::vector<std::string>{tool, "c", work, modified, patch}));
  }
}

// The patch creator takes the validation block (1,024 bytes at 0x9320) from the working copy,
// zero-padded where the copy ends. A copy cut short of the block's end, of an original that has
// other than zeros there, would give a patch that refuses the original itself: such a job asks
// for no block, and every other job keeps the plain line.
TEST(Form1Job, ACopyCutShortOfTheValidationBlockAsksForNoBlock) {
  struct Case {
    const char* name;
    std::size_t original_length;
    std::size_t modified_length;
    bool zeros_after_cut;  // the original holds only zeros from the cut to the block's end
    bool no_block;
  };
  // The block runs from 37,664 (0x9320) up to, but not including, 38,688. A cut at 38,687 loses
  // just its last byte and asks for no block; a cut at 38,688 keeps it whole. An original of
  // 30,000 bytes ends before the block, which reads as zeros with or without the cut, so the plain
  // line stays.
  const Case cases[] = {
      {"cut inside the block", 40000, 38000, false, true},
      {"cut before the block", 40000, 30000, false, true},
      {"cut one byte short of the block's end", 38688, 38687, false, true},
      {"cut inside, zeros where the copy ends", 40000, 38000, true, false},
      {"cut after the block", 50000, 38688, false, false},
      {"original ends before the block", 30000, 20000, false, false},
      {"modified longer", 38000, 40000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormHarness h;
    // The row cut one byte short rests on a single byte, the one at offset 38,687, being other
    // than zero. A change of the seed or of the generator must keep that true, or the row would
    // expect "-n" where none is needed.
    Bytes original_bytes = RandomBytes(c.original_length, 21);
    if (c.zeros_after_cut) {
      // Zeros from 38,000 to the end at 40,000 equal the padding used past the end of the copy.
      // The block is then the same for the original and the cut copy, so the patch still accepts
      // the original.
      std::fill(original_bytes.begin() + static_cast<std::ptrdiff_t>(c.modified_length),
                original_bytes.end(), 0);
    }
    const std::string original = h.File("orig.map", original_bytes);
    const std::string modified = h.File("mod.map", RandomBytes(c.modified_length, 22));
    Bytes seen_copy;
    h.system.on_start = [&](ScriptedProcess& p) { seen_copy = ReadFile(p.args.end()[-3]); };
    h.SetPaths(original, modified);
    h.form.Make_Click();
    ASSERT_EQ(h.system.processes.size(), 1u);
    std::vector<std::string> args = {h.form.TempExePath(), "c", original + ".tmp", modified,
                                     modified + ".ppf"};
    // The option goes after the "c" command and before the three paths, which makes six arguments
    // and moves each path up by one.
    if (c.no_block) args.insert(args.begin() + 2, "-n");
    EXPECT_EQ(h.system.processes[0]->args, args);
    Bytes expected = original_bytes;
    expected.resize(c.modified_length, 0);
    EXPECT_TRUE(seen_copy == expected);  // the copy itself is as always
  }
}

TEST(Form1Watcher, CompletesAtTheFirstPollAfterThePatchCreatorEnded) {
  struct Case {
    const char* name;
    int running_polls;  // polls on which the patch creator still runs
  };
  // The row with 40 polls is there to show that a long run is not mistaken for a lost process:
  // polls that see the process raise SeenCount, while MissCount stays at 0.
  const Case cases[] = {{"ended before the first poll", 0},
                        {"a few polls", 3},
                        {"longer than the miss limit", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormHarness h;
    const std::string original = h.File("orig.map", RandomBytes(100, 10));
    const std::string modified = h.File("mod.map", RandomBytes(100, 11));
    // Three jobs in a row: nothing carries over from one to the next.
    for (int job = 0; job < 3; ++job) {
      // With no running polls the process must already have ended when Make_Click returns. In the
      // other rows the callback leaves it running, and the loop below drives the polls.
      if (c.running_polls == 0) {
        FinishAtStart(h.system, 0);
      } else {
        h.system.on_start = [](ScriptedProcess& p) { WriteFile(p.args[4], {1}); };
      }
      h.SetPaths(original, modified);
      h.form.Make_Click();
      for (int poll = 1; poll <= c.running_polls; ++poll) {
        ASSERT_TRUE(h.window.Tick(Timer::CheckIt));
        EXPECT_EQ(h.form.SeenCount(), poll);
        EXPECT_EQ(h.form.MissCount(), 0);
      }
      h.system.processes.back()->ended = true;
      h.system.processes.back()->exit_code = 0;
      // One tick after the end must be enough, however many polls came before it: 0, 3 or 40 give
      // the same result.
      EXPECT_EQ(h.TickUntilComplete(), 1);
      EXPECT_EQ(h.form.SeenCount(), 0);
      EXPECT_EQ(h.form.MissCount(), 0);
      EXPECT_FALSE(h.window.ended);
      EXPECT_TRUE(h.window.messages.empty());
      EXPECT_EQ(h.window.Caption(), kFormCaption);
      EXPECT_TRUE(AllInputsEnabled(h.window));
    }
  }
}

// The watcher follows the started process; a platform that hands back none breaks its contract,
// and the job ends with the fatal stop rather than staying Busy for ever.
TEST(Form1Watcher, AStartWithoutAProcessToFollowIsAFatalStop) {
  FormHarness h;
  const std::string original = h.File("orig.map", RandomBytes(100, 12));
  const std::string modified = h.File("mod.map", RandomBytes(100, 13));
  // Makes the start appear to succeed while giving no process object, which is a different path
  // from `start_fails`, where the start itself fails.
  h.system.no_process_object = true;
  h.SetPaths(original, modified);
  EXPECT_THROW(h.form.Make_Click(), ProgramEnded);
  EXPECT_EQ(h.window.messages.back(), (RecordedMessage{"Fatal Error", "Drovane", MessageIcon::None}));
  // The timers are stopped before the box, which would otherwise see more polls while it is up.
  EXPECT_EQ(std::vector<std::string>(h.window.log.end() - 4, h.window.log.end()),
            (std::vector<std::string>{"timer CheckIt off", "timer DeletFiles off",
                                      "message Fatal Error", "end"}));
  // The fatal stop does not unlock the window, so no new job can be started from it while the
  // message is up.
  EXPECT_FALSE(h.window.Enabled(Control::Make));
}

TEST(Form1Watcher, AFailureInsideTheWatcherIsAFatalStop) {
  FormHarness h;
  const std::string original = h.File("orig.map", RandomBytes(100, 33));
  const std::string modified = h.File("mod.map", RandomBytes(100, 34));
  FinishAtStart(h.system, 0);
  h.SetPaths(original, modified);
  h.form.Make_Click();
  // Completing the job starts the clean-up timer, which the window now refuses.
  h.window.timer_start_fails = true;
  // The refusal is switched on after Make_Click, which has to start CheckIt itself. So the failure
  // arises inside the tick handler, where no caller of Make_Click is left to catch it, and the
  // handler must turn it into the fatal stop on its own.
  EXPECT_THROW(h.window.Tick(Timer::CheckIt), ProgramEnded);
  ASSERT_EQ(h.window.messages.size(), 1u);
  EXPECT_EQ(h.window.messages[0].text, "Fatal Error");
}

TEST(Form1Watcher, AFailedPatchCreatorIsReportedAfterUnlocking) {
  struct Case {
    std::optional<int> exit_code;
    bool patch_written;
    const char* expected;  // a part of the message, or nullptr for none
    bool names_patch;
  };
  // With an unknown status the patch file decides: present means success without a word, absent
  // means a failure message. Codes 77 and 137 have no text of their own and fall back to one that
  // quotes the number.
  const Case cases[] = {
      {0, true, nullptr, false},
      {std::nullopt, true, nullptr, false},  // status unknown, but the patch is there
      {std::nullopt, false, "without writing the patch file", true},
      {1, false, "did not accept its command line", false},
      {2, false, "could not read", false},
      {3, false, "differ in size", false},
      {4, false, "patch file could not be written", true},
      {8, false, "would have replaced one of the input files", true},
      {9, false, "changed while the patch creator read it", false},
      {14, false, "a folder where the patch file would go", true},
      {15, false, "no space left on the disk", true},
      {16, false, "permission to write the patch file", true},
      {77, false, "exit code 77", true},
      {137, false, "exit code 137", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code ? std::to_string(*c.exit_code) : "unknown");
    FormHarness h;
    const std::string original = h.File("orig.map", RandomBytes(100, 14));
    const std::string modified = h.File("mod.map", RandomBytes(100, 15));
    FinishAtStart(h.system, c.exit_code, c.patch_written);
    h.SetPaths(original, modified);
    h.form.Make_Click();
    // Drops the lines of the start, so the checks on the last two entries below look at the
    // completion alone.
    h.window.log.clear();
    ASSERT_EQ(h.TickUntilComplete(), 1);
    EXPECT_FALSE(h.window.ended);
    EXPECT_TRUE(AllInputsEnabled(h.window));
    EXPECT_TRUE(h.window.TimerEnabled(Timer::DeletFiles));
    // A silent outcome has no message to inspect, but the unlocking and the clean-up timer were
    // already checked above, as they are due after success and failure alike.
    if (c.expected == nullptr) {
      EXPECT_TRUE(h.window.messages.empty());
      continue;
    }
    ASSERT_EQ(h.window.messages.size(), 1u);
    const RecordedMessage& m = h.window.messages[0];
    EXPECT_NE(m.text.find(c.expected), std::string::npos) << m.text;
    EXPECT_EQ(m.title, "Drovane");
    EXPECT_EQ(m.icon, MessageIcon::Exclamation);
    // Where the trouble lies with the output, the text must give the full patch path, so the user
    // knows which file or folder to look at.
    if (c.names_patch) {
      EXPECT_NE(m.text.find(modified + ".ppf"), std::string::npos) << m.text;
    }
    // Shown last, on an unlocked window with the plain caption.
    EXPECT_EQ(h.window.log.back(), "message " + m.text);
    EXPECT_EQ(h.window.log[h.window.log.size() - 2], "caption " + std::string(kFormCaption));
  }
}

// The window tells each documented failure in words of its own, never the text for a code it
// does not know.
TEST(Form1Watcher, EveryDocumentedCodeHasWordsOfItsOwn) {
  JobFiles files{"o.map", "m.map", "o.map.tmp", "m.map.ppf"};
  std::vector<std::string> seen;
  // Driven by the patch creator's own table, so a code added there without a text here makes this
  // test fail.
  for (const ppfmake::ExitCodeEntry& entry : ppfmake::kExitCodes) {
    SCOPED_TRACE(entry.code);
    const std::string text = PatchCreatorMessage(entry.code, files);
    if (entry.code == ppfmake::kExitOk) {
      EXPECT_EQ(text, "");
      continue;
    }
    // "exit code" is the wording of the fallback text, as codes 77 and 137 show above, so finding
    // it means that a documented code has no case of its own.
    EXPECT_EQ(text.find("exit code"), std::string::npos) << text;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    seen.push_back(text);
  }
}

// A job path that is one of the two inputs stops the job before it starts. That differs from a job
// path linked to some unrelated file, which the job replaces: replacing an input's name would lose
// data the job still has to read or the user wants to keep.
TEST(Form1Make, RefusesAJobThatWouldOverwriteAnInput) {
  struct Case {
    const char* name;
    const char* original;
    const char* modified;
    const char* which;   // the file that would be written
    const char* victim;  // the input it would overwrite
  };
  // Job paths come from appending suffixes: "a.map" gives the working copy "a.map.tmp", which is
  // the modified file here, and "b.map" gives the patch "b.map.ppf", here the original. The "./"
  // and hard link rows have paths that differ as text, so comparing strings would miss them.
  const Case cases[] = {
      {"working copy is the modified file", "a.map", "a.map.tmp", "working copy", "modified file"},
      {"patch is the original file", "b.map.ppf", "b.map", "patch file", "original file"},
      {"same file by another spelling", "c.map", "./c.map.tmp", "working copy", "modified file"},
      {"same file by a hard link", "d.map", "e.map", "working copy", "modified file"},
      {"patch creator is the original file", "prog/_temp.exe", "f.map", "patch creator",
       "original file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormHarness h;
    const Bytes original_bytes = RandomBytes(500, 16);
    const Bytes modified_bytes = RandomBytes(700, 17);
    const std::string original = h.File(c.original, original_bytes);
    const std::string modified = h.dir / c.modified;
    if (std::string(c.name).find("hard link") != std::string::npos) {
      WriteFile(modified, modified_bytes);
      // The working copy's path becomes a second name for the modified file. Writing d.map.tmp
      // would then change e.map, although neither name hints at the other.
      ASSERT_EQ(::link(modified.c_str(), (original + ".tmp").c_str()), 0);
    } else if (!Exists(modified)) {
      WriteFile(modified, modified_bytes);
    }
    const Bytes modified_before = ReadFile(modified);
    h.SetPaths(original, modified);
    h.form.Make_Click();

    ASSERT_EQ(h.window.messages.size(), 1u);
    const RecordedMessage& m = h.window.messages[0];
    EXPECT_NE(m.text.find(c.which), std::string::npos) << m.text;
    EXPECT_NE(m.text.find(c.victim), std::string::npos) << m.text;
    EXPECT_EQ(m.icon, MessageIcon::Exclamation);
    EXPECT_EQ(m.title, "Drovane");
    EXPECT_EQ(h.window.log.size(), 1u);  // no lock, no caption, no timer
    EXPECT_TRUE(ReadFile(original) == original_bytes);
    EXPECT_TRUE(ReadFile(modified) == modified_before);
    // The patch creator's file may exist in one row alone, the one where it is the original
    // itself; elsewhere its presence would mean that the job had begun writing before the check.
    EXPECT_EQ(Exists(h.program_folder + "/_temp.exe"), original == h.program_folder + "/_temp.exe");
    EXPECT_TRUE(h.system.started_lines.empty());
    // An empty path shows that the form did not take note of any job files, so no later clean-up
    // could delete an input under that name.
    EXPECT_EQ(h.form.TempExePath(), "");
  }
}

// Equal inputs are allowed because the job writes to neither: same.map leads to same.map.tmp and
// same.map.ppf, which are both different files.
TEST(Form1Make, BothBoxesMayNameTheSameFile) {
  FormHarness h;
  const std::string path = h.File("same.map", RandomBytes(300, 18));
  FinishAtStart(h.system, 0);
  h.SetPaths(path, path);
  h.form.Make_Click();
  ASSERT_EQ(h.system.processes.size(), 1u);
  EXPECT_EQ(h.system.processes[0]->args[4], path + ".ppf");
  EXPECT_EQ(h.TickUntilComplete(), 1);
  EXPECT_TRUE(h.window.messages.empty());
}

TEST(Form1Make, FailuresDuringTheJobEndTheProgram) {
  struct Case {
    const char* name;
    std::size_t original_length;  // 0 with `original_missing` false: an empty file
    std::size_t modified_length;
    bool original_missing;
    bool modified_missing;
    bool program_folder_missing;
    bool start_fails;
    bool tool_written;
  };
  // `tool_written` records the order of the steps: the patch creator is written before the inputs
  // are opened, so a missing or empty input still leaves _temp.exe behind. It is absent only when
  // its folder is gone.
  const Case cases[] = {
      {"empty original", 0, 100, false, false, false, false, true},
      {"empty modified", 100, 0, false, false, false, false, true},
      {"missing original", 100, 100, true, false, false, false, true},
      {"missing modified", 100, 100, false, true, false, false, true},
      {"program folder not writable", 100, 100, false, false, true, false, false},
      {"process start fails", 100, 100, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormHarness h;
    const std::string original = h.dir / "orig.map";
    const std::string modified = h.dir / "mod.map";
    if (!c.original_missing) WriteFile(original, RandomBytes(c.original_length, 19));
    if (!c.modified_missing) WriteFile(modified, RandomBytes(c.modified_length, 20));
    // rmdir removes an empty folder only; that works here because the two inputs lie in the
    // harness's folder and not in the program folder.
    if (c.program_folder_missing) ::rmdir(h.program_folder.c_str());
    h.system.start_fails = c.start_fails;
    h.SetPaths(original, modified);
    EXPECT_THROW(h.form.Make_Click(), ProgramEnded);
    // Exactly one message: the failure must be reported at one level and not again by an outer
    // handler as it ends the program.
    ASSERT_EQ(h.window.messages.size(), 1u);
    EXPECT_EQ(h.window.messages[0], (RecordedMessage{"Fatal Error", "Drovane", MessageIcon::None}));
    EXPECT_EQ(h.window.log.back(), "end");
    EXPECT_FALSE(h.window.Enabled(Control::fromtxt));  // stays locked to the end
    EXPECT_EQ(Exists(h.program_folder + "/_temp.exe"), c.tool_written);
  }
}

TEST(Form1Window, ClosingTheWindowEndsAtOnceAndLeavesTheFiles) {
  // Closed in the pass of pending events inside the job's start.
  {
    FormHarness h;
    const std::string original = h.File("orig.map", RandomBytes(100, 21));
    const std::string modified = h.File("mod.map", RandomBytes(100, 22));
    // Form_Unload runs nested inside Make_Click, during its events pass. Its ProgramEnded has to
    // travel out through the job's start without being taken for a job failure, which would bring
    // up "Fatal Error"; the empty message list below checks that.
    h.window.on_do_events = [&] { h.form.Form_Unload(); };
    h.SetPaths(original, modified);
    EXPECT_THROW(h.form.Make_Click(), ProgramEnded);
    EXPECT_TRUE(Exists(h.program_folder + "/_temp.exe"));
    // The patch creator is on disk but was not started: the events pass lies between writing it
    // and starting it.
    EXPECT_TRUE(h.system.started_lines.empty());
    EXPECT_TRUE(h.window.messages.empty());
  }
  // Closed while Busy.
  {
    FormHarness h;
    const std::string original = h.File("orig.map", RandomBytes(100, 23));
    const std::string modified = h.File("mod.map", RandomBytes(100, 24));
    h.SetPaths(original, modified);
    h.form.Make_Click();
    h.window.Tick(Timer::CheckIt);
    // Closing does not wait for the process or delete anything, so the working copy and the patch
    // creator stay on the disk.
    EXPECT_THROW(h.form.Form_Unload(), ProgramEnded);
    EXPECT_TRUE(Exists(h.form.TempExePath()));
    EXPECT_TRUE(Exists(h.form.WorkCopyPath()));
    EXPECT_TRUE(h.window.messages.empty());
  }
}

TEST(Form1Cleanup, DeletesWhatIsThereAndStopsOnTheTickAfter) {
  struct Case {
    const char* name;
    bool keep_work_copy;
    bool keep_tool;
    int ticks;  // ticks until the timer is off
  };
  // A tick that finds something deletes it and leaves the timer on; the tick that finds nothing
  // stops it. One file or two therefore take 2 ticks, and none takes 1.
  const Case cases[] = {
      {"both present", true, true, 2},
      {"neither present", false, false, 1},
      {"only the working copy", true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormHarness h;
    const std::string original = h.File("orig.map", RandomBytes(100, 25));
    const std::string modified = h.File("mod.map", RandomBytes(100, 26));
    FinishAtStart(h.system, 0);
    h.SetPaths(original, modified);
    h.form.Make_Click();
    h.TickUntilComplete();
    // Removed after the job has completed and before the first clean-up tick, so the handler meets
    // files that are already gone. That must count as done, not as an error.
    if (!c.keep_work_copy) ::unlink(h.form.WorkCopyPath().c_str());
    if (!c.keep_tool) ::unlink(h.form.TempExePath().c_str());
    EXPECT_EQ(h.TickUntilClean(), c.ticks);
    EXPECT_FALSE(Exists(h.form.WorkCopyPath()));
    EXPECT_FALSE(Exists(h.form.TempExePath()));
    EXPECT_TRUE(h.window.messages.empty());
  }
}

TEST(Form1Cleanup, AFailedDeletionIsRetriedThenGivenUpSilently) {
  FormHarness h;
  const std::string original = h.File("orig.map", RandomBytes(100, 27));
  const std::string modified = h.File("mod.map", RandomBytes(100, 28));
  FinishAtStart(h.system, 0);
  h.SetPaths(original, modified);
  h.form.Make_Click();
  h.TickUntilComplete();
  // Marked after completion, so only the clean-up's own deletions of this path fail.
  h.system.undeletable.insert(h.form.WorkCopyPath());

  const int ticks = h.TickUntilClean();
  // A failing file keeps the timer on for at most five ticks, with one attempt at each, so a file
  // that cannot be deleted does not keep the timer running for good.
  EXPECT_EQ(ticks, 5);
  EXPECT_FALSE(h.window.TimerEnabled(Timer::DeletFiles));
  EXPECT_EQ(std::count(h.system.delete_attempts.begin(), h.system.delete_attempts.end(),
                       h.form.WorkCopyPath()),
            5);
  EXPECT_TRUE(Exists(h.form.WorkCopyPath()));
  // The failure on the working copy must not stop the handler from going on to the other file in
  // the same clean-up.
  EXPECT_FALSE(Exists(h.form.TempExePath()));
  EXPECT_TRUE(h.window.messages.empty());
  EXPECT_FALSE(h.window.ended);
}

// The Make button is back before the clean-up has run. A second job then writes the same patch
// creator path (and the same working copy for the same original); no clean-up tick, nested in
// the job's start or between its polls, may delete them.
TEST(Form1Cleanup, ASecondJobDuringTheCleanUpKeepsItsFiles) {
  for (bool same_original : {true, false}) {
    SCOPED_TRACE(same_original ? "same original" : "another original");
    FormHarness h;
    const std::string first = h.File("first.map", RandomBytes(100, 29));
    const std::string second = same_original ? first : h.File("second.map", RandomBytes(200, 30));
    const std::string modified = h.File("mod.map", RandomBytes(150, 31));
    // The second job has to stay Busy while the clean-up ticks are tried, so the callback leaves
    // the process running.
    h.system.on_start = [](ScriptedProcess& p) { WriteFile(p.args[4], {1}); };

    h.SetPaths(first, modified);
    h.form.Make_Click();
    h.system.processes.back()->ended = true;
    h.system.processes.back()->exit_code = 0;
    h.TickUntilComplete();
    ASSERT_TRUE(h.window.TimerEnabled(Timer::DeletFiles));

    // Fires the clean-up timer inside the second job's start, the moment when the first job's
    // clean-up could still be pending while the new patch creator file is already written.
    h.window.on_do_events = [&] { h.window.Tick(Timer::DeletFiles); };
    h.SetPaths(second, modified);
    h.form.Make_Click();
    // One events pass per Make_Click. The hook was set after the first job, so it ran in the
    // second pass; without this check the test could pass with no nested tick at all.
    ASSERT_EQ(h.window.do_events_calls, 2);
    for (int i = 0; i < 3; ++i) {
      h.window.Tick(Timer::DeletFiles);
      h.window.Tick(Timer::CheckIt);
    }
    // Starting a job must put an end to the earlier job's clean-up, so these ticks find the timer
    // off and delete nothing.
    EXPECT_FALSE(h.window.TimerEnabled(Timer::DeletFiles));
    EXPECT_TRUE(ReadFile(h.form.TempExePath()) == h.tool_image);
    // 150 is the modified file's length: the second job's copy is complete, whether it was
    // extended from 100 bytes or cut from 200.
    EXPECT_EQ(ReadFile(second + ".tmp").size(), 150u);
    EXPECT_EQ(Exists(first + ".tmp"), same_original);  // the first job's own copy is gone

    h.system.processes.back()->ended = true;
    h.system.processes.back()->exit_code = 0;
    h.TickUntilComplete();
    h.TickUntilClean();
    EXPECT_FALSE(Exists(second + ".tmp"));
    EXPECT_FALSE(Exists(h.form.TempExePath()));
    // No failure; the longer second original gets only the notice that explains its patch.
    for (const RecordedMessage& m : h.window.messages) {
      EXPECT_EQ(m.icon, MessageIcon::Information) << m.text;
    }
    // With the same original, 100 bytes grow to 150 and nothing needs explaining. The other
    // original has 200 bytes against 150, so its job ends with the notice.
    EXPECT_EQ(h.window.messages.size(), same_original ? 0u : 1u);
  }
}

TEST(Form1Select, OpenDialogCancelRefusalAndAcceptance) {
  FormHarness h;
  const std::string plain = h.File("plain.map", {1});
  const std::string other = h.File("Другой файл.bin", {2});  // any name may be typed or chosen
  const std::string hidden = h.File(".hidden.map", {3});
  const std::string folder = h.dir / "folder.map";
  ::mkdir(folder.c_str(), 0777);
  struct Case {
    const char* name;
    std::string before;
    std::string answer;  // empty: cancelled
    bool accepted;
    bool refused;
  };
  // An empty answer means cancel and leaves the text without a message. A refused name also leaves
  // the old text, but brings up the message; the folder row shows that a matching extension is not
  // enough, and the wildcard row that a pattern does not count as a name even though files match
  // it.
  const Case cases[] = {
      {"cancel on an empty box", "", "", false, false},
      {"cancel keeps the text", "kept.map", "", false, false},
      {"missing file", "kept.map", h.dir / "missing.map", false, true},
      {"hidden file", "", hidden, false, true},
      {"folder", "kept.map", folder, false, true},
      {"wildcard", "", h.dir / "*.map", false, true},
      {"ordinary file", "kept.map", plain, true, false},
      {"any extension, any script", "", other, true, false},
  };
  // Both buttons go through the same table by way of member pointers, so the two handlers cannot
  // drift apart unnoticed.
  const std::pair<void (Form1::*)(), Control> buttons[] = {
      {&Form1::FromCmd_Click, Control::fromtxt}, {&Form1::ToCmd_Click, Control::totxt}};
  for (const auto& button : buttons) {
    const Control box = button.second;
    const Control other_box = box == Control::fromtxt ? Control::totxt : Control::fromtxt;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ControlName(box)) + ": " + c.name);
      h.window.SetText(box, c.before);
      // A marker in the box that does not belong to the button; it reveals a handler that writes
      // to the wrong one.
      h.window.SetText(other_box, "other box");
      h.window.messages.clear();
      h.window.open_requests.clear();
      h.window.open_answers = {c.answer};
      (h.form.*button.first)();
      // One request per click: after a refusal the dialog is not opened again, and the user has to
      // press the button once more.
      ASSERT_EQ(h.window.open_requests.size(), 1u);
      EXPECT_EQ(h.window.open_requests[0],
                (std::pair<std::string, std::string>{"Map Files (*.map)", "*.map"}));
      EXPECT_EQ(h.window.Text(box), c.accepted ? c.answer : c.before);
      EXPECT_EQ(h.window.Text(other_box), "other box");
      if (c.refused) {
        ASSERT_EQ(h.window.messages.size(), 1u);
        EXPECT_EQ(h.window.messages[0],
                  (RecordedMessage{"File does not exist", "File not Found", MessageIcon::Exclamation}));
      } else {
        EXPECT_TRUE(h.window.messages.empty());
      }
    }
  }
}

TEST(Form1Select, AFailingListingRefusesTheName) {
  FormHarness h;
  const std::string plain = h.File("plain.map", {1});
  // The file does exist; only the lookup fails. The form must treat a lookup it cannot finish as
  // "not found" and leave the box as it was, rather than let the error end the program.
  h.system.listing_fails = true;
  h.window.open_answers = {plain};
  h.form.FromCmd_Click();
  EXPECT_EQ(h.window.Text(Control::fromtxt), "");
  ASSERT_EQ(h.window.messages.size(), 1u);
  EXPECT_EQ(h.window.messages[0].text, "File does not exist");
}

TEST(Form1Select, ADroppedFileIsCheckedLikeAChosenOne) {
  FormHarness h;
  const std::string plain = h.File("plain.map", {1});
  h.form.PathBox_Drop(Control::totxt, plain);
  EXPECT_EQ(h.window.Text(Control::totxt), plain);
  // A refused drop leaves the box empty and shows the same kind of message as a refused choice in
  // the dialog.
  h.form.PathBox_Drop(Control::fromtxt, h.dir / "missing.map");
  EXPECT_EQ(h.window.Text(Control::fromtxt), "");
  EXPECT_EQ(h.window.messages.size(), 1u);
  h.form.PathBox_Drop(Control::Label1, plain);  // not a path box
  EXPECT_EQ(h.window.Text(Control::Label1), "Coded By Basquinel");
  // A running job has locked the boxes, and a drop does not pass through the disabled control's
  // own input, so the handler has to check the state itself.
  h.window.SetEnabled(Control::fromtxt, false);  // locked during a job
  h.form.PathBox_Drop(Control::fromtxt, plain);
  EXPECT_EQ(h.window.Text(Control::fromtxt), "");
}

// A modified file beyond 4 GiB and an original far larger than the memory the front-end may
// use: 64-bit lengths, and a working copy streamed in bounded memory (neither the original nor
// the zero tail is ever held whole).
TEST(Form1Job, LargeFilesInBoundedMemory) {
  // Cut to 32 bits, this length would become 1 GiB + 3 bytes, so a narrow length anywhere on the
  // way gives a working copy of the wrong size.
  constexpr std::uint64_t kLength = (5ull << 30) + 3;
  // 160 MiB is well over the 64 MiB limit checked at the end, so loading the whole original would
  // show in the peak.
  constexpr std::uint64_t kOriginalLength = 160ull << 20;
  FormHarness h;
  const Bytes original_bytes = RandomBytes(6000, 32);
  const std::string original = h.File("orig.map", original_bytes);
  // Extending with truncate leaves 6,000 real bytes followed by a hole that reads as zeros, so the
  // test gets a large original without writing it out.
  ASSERT_EQ(::truncate(original.c_str(), static_cast<off_t>(kOriginalLength)), 0);
  const std::string modified = h.dir / "big.map";
  WriteFile(modified, {});
  ASSERT_EQ(::truncate(modified.c_str(), static_cast<off_t>(kLength)), 0);
  h.SetPaths(original, modified);
  h.form.Make_Click();

  struct stat st;
  ASSERT_EQ(::stat(h.form.WorkCopyPath().c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kLength);
  FILE* f = std::fopen(h.form.WorkCopyPath().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Bytes start(original_bytes.size());
  ASSERT_EQ(std::fread(start.data(), 1, start.size(), f), start.size());
  EXPECT_TRUE(start == original_bytes);
  // Reads the last two bytes and then expects the end of the file: the tail is zero and the length
  // is exact to the byte.
  ASSERT_EQ(fseeko(f, static_cast<off_t>(kLength - 2), SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(f), 0);
  EXPECT_EQ(std::fgetc(f), 0);
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);

  struct rusage usage;
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  // `ru_maxrss` is the peak of the whole process since it began, not of this job alone. Tests that
  // run earlier in the same process count too, so a large buffer added to one of them can make
  // this check fail.
  EXPECT_LT(usage.ru_maxrss, 64 * 1024);  // kilobytes
}

}  // namespace
}  // namespace drovane::testing
