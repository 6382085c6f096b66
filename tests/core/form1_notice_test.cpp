// The notice at the end of a job whose modified file is shorter than the original: a patch
// cannot shorten a file, so the user is told what the patch does to the original instead.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovane/layout.h"
#include "support/form_harness.h"

namespace drovane::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs one job to its completion with a patch creator that ends at once with `code`, writing the
// patch unless `write_patch` is false.
void RunJob(FormHarness& h, std::size_t original_length, std::size_t modified_length,
            std::optional<int> code, bool write_patch = true) {
  const std::string original = h.File("orig.map", RandomBytes(original_length, 1));
  const std::string modified = h.File("mod.map", RandomBytes(modified_length, 2));
  h.system.on_start = [code, write_patch](ScriptedProcess& p) {
    if (write_patch) WriteFile(p.args.back(), {'P', 'P', 'F', '3', '0'});
    p.ended = true;
    p.exit_code = code;
  };
  h.SetPaths(original, modified);
  h.form.Make_Click();
  ASSERT_EQ(h.TickUntilComplete(), 1);
}

TEST(Form1Notice, AShorterModifiedFileIsExplainedWithBothLengths) {
  struct Case {
    const char* name;
    std::size_t original_length;
    std::size_t modified_length;
    std::vector<std::string> parts;  // all in the notice; none means no notice
  };
  const Case cases[] = {
      {"shorter", 204800, 122880,
       {"cannot shorten a file", "first 122,880 bytes of the original equal to the modified file",
        "last 81,920 bytes of the original stay as they are", "(204,800 bytes)",
        "(122,880 bytes)"}},
      {"one byte shorter", 1000, 999,
       {"first 999 bytes", "The last byte of the original stays as it is", "(1,000 bytes)",
        "(999 bytes)"}},
      {"one byte left", 1000, 1,
       {"first 1 byte of the original", "last 999 bytes", "cut it to 1 byte to get",
        "(1 byte)"}},
      {"equal", 5000, 5000, {}},
      {"longer", 5000, 8000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormHarness h;
    RunJob(h, c.original_length, c.modified_length, 0);
    if (c.parts.empty()) {
      EXPECT_TRUE(h.window.messages.empty());
      continue;
    }
    ASSERT_EQ(h.window.messages.size(), 1u);
    const RecordedMessage& m = h.window.messages[0];
    EXPECT_EQ(m.title, "Drovane");
    EXPECT_EQ(m.icon, MessageIcon::Information);
    for (const std::string& part : c.parts) EXPECT_TRUE(Contains(m.text, part)) << m.text;
    EXPECT_TRUE(Contains(m.text, h.dir / "orig.map")) << m.text;
    EXPECT_TRUE(Contains(m.text, h.dir / "mod.map")) << m.text;
    // Shown on the unlocked window with its plain caption, and the clean-up goes on.
    EXPECT_EQ(h.window.log.back(), "message " + m.text);
    EXPECT_EQ(h.window.log[h.window.log.size() - 2], "caption " + std::string(kFormCaption));
    for (Control control : kInputControls) EXPECT_TRUE(h.window.Enabled(control));
    EXPECT_TRUE(h.window.TimerEnabled(Timer::DeletFiles));
  }
}

// A job that made no patch says why, and only that: there is no patch to explain.
TEST(Form1Notice, AFailedShorterJobShowsItsFailureOnly) {
  struct Case {
    const char* name;
    std::optional<int> code;
    bool patch_written;
    MessageIcon icon;
    const char* part;
  };
  const Case cases[] = {
      {"patch not writable", 4, false, MessageIcon::Exclamation, "could not be written"},
      {"status unknown, no patch", std::nullopt, false, MessageIcon::Exclamation,
       "without writing the patch file"},
      {"status unknown, patch written", std::nullopt, true, MessageIcon::Information,
       "cannot shorten a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormHarness h;
    RunJob(h, 9000, 6000, c.code, c.patch_written);
    ASSERT_EQ(h.window.messages.size(), 1u);
    EXPECT_EQ(h.window.messages[0].icon, c.icon);
    EXPECT_TRUE(Contains(h.window.messages[0].text, c.part)) << h.window.messages[0].text;
  }
}

// Each job is judged by its own lengths.
TEST(Form1Notice, OnlyTheShorterJobOfSeveralIsExplained) {
  FormHarness h;
  RunJob(h, 3000, 2000, 0);
  EXPECT_EQ(h.window.messages.size(), 1u);
  h.TickUntilClean();
  RunJob(h, 2000, 3000, 0);
  EXPECT_EQ(h.window.messages.size(), 1u);
}

}  // namespace
}  // namespace drovane::testing
