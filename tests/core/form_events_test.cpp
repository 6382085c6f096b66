// The event path every window uses: ticks and drops held off while a box or the Open dialog of
// ours is up, a failure escaping a handler turned into the fatal stop, stale events ignored.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovane/form_events.h"
#include "support/fake_window.h"
#include "support/test_system.h"

namespace drovane::testing {
namespace {

// The test backend's window and system with the form behind the event path, as a backend's
// main() sets them up.
struct EventHarness {
  EventHarness() : system(RandomBytes(500, 5), dir.path()), events(window, system) {
    events.Load();
  }

  // Runs a job whose patch creator ends at once with `code`, up to the completing tick; the
  // clean-up timer is then on and the working copy not yet deleted.
  void FinishJob(std::optional<int> code) {
    original = dir / "orig.map";
    modified = dir / "mod.map";
    WriteFile(original, RandomBytes(200, 6));
    WriteFile(modified, RandomBytes(200, 7));
    system.on_start = [code](ScriptedProcess& p) {
      WriteFile(p.args[4], {'P', 'P', 'F'});
      p.ended = true;
      p.exit_code = code;
    };
    window.SetText(Control::fromtxt, original);
    window.SetText(Control::totxt, modified);
    events.Click(Control::Make);
    events.Tick(Timer::CheckIt);
  }

  TempDir dir;
  FakeWindow window;
  TestSystem system;
  FormEvents events;
  std::string original, modified;
};

const std::vector<std::string> kFatalStopLog = {"timer CheckIt off", "timer DeletFiles off",
                                                "message Fatal Error", "end"};

std::vector<std::string> LastOf(const std::vector<std::string>& log, std::size_t n) {
  return std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(std::min(n, log.size())),
                                  log.end());
}

TEST(FormEvents, TicksAndDropsAreHeldOffWhileABoxOrTheOpenDialogIsUp) {
  enum class Opens { FailureBox, OpenDialog, RefusalBox };
  struct Case {
    const char* name;
    Opens opens;
  };
  const Case cases[] = {
      {"the box of a failed job", Opens::FailureBox},
      {"the Open dialog", Opens::OpenDialog},
      {"the box refusing a dropped name", Opens::RefusalBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventHarness h;
    const std::string dropped = h.dir / "dropped.map";
    WriteFile(dropped, {1, 2, 3});
    bool inside = false;
    bool ticked = false;
    bool work_copy_there = false;
    h.window.on_modal = [&] {
      inside = true;
      EXPECT_TRUE(h.events.ModalOpen());
      EXPECT_FALSE(h.events.AcceptsDrop(Control::fromtxt));
      const std::size_t attempts = h.system.delete_attempts.size();
      h.events.Tick(Timer::DeletFiles);
      h.events.Drop(Control::fromtxt, dropped);
      ticked = h.system.delete_attempts.size() != attempts;
      work_copy_there = Exists(h.original + ".tmp");
    };
    if (c.opens == Opens::FailureBox) {
      h.FinishJob(3);  // the box comes up in the completing tick
    } else {
      h.FinishJob(0);
      if (c.opens == Opens::OpenDialog) {
        h.events.Click(Control::FromCmd);  // cancelled: no answer scripted
      } else {
        h.events.Drop(Control::totxt, h.dir / "no such file.map");
      }
    }
    ASSERT_TRUE(inside);
    EXPECT_FALSE(h.events.ModalOpen());
    EXPECT_FALSE(ticked);
    // The box of a job's end comes up once the job's files have gone; otherwise the clean-up
    // has yet to tick.
    EXPECT_EQ(work_copy_there, c.opens != Opens::FailureBox);
    EXPECT_EQ(h.window.Text(Control::fromtxt), h.original);
    EXPECT_FALSE(h.window.ended);

    // Once the box or dialog is closed, both go through again.
    EXPECT_TRUE(h.events.AcceptsDrop(Control::fromtxt));
    h.events.Drop(Control::fromtxt, dropped);
    EXPECT_EQ(h.window.Text(Control::fromtxt), dropped);
    h.events.Tick(Timer::DeletFiles);
    EXPECT_FALSE(Exists(h.original + ".tmp"));
  }
}

TEST(FormEvents, ATickInThePassOfPendingEventsInsideMakeRuns) {
  EventHarness h;
  h.FinishJob(0);
  const std::string first_work_copy = h.original + ".tmp";
  ASSERT_TRUE(Exists(first_work_copy));

  const std::string other = h.dir / "other.map";
  WriteFile(other, RandomBytes(200, 8));
  h.window.SetText(Control::fromtxt, other);
  h.window.on_do_events = [&] { h.events.Tick(Timer::DeletFiles); };
  h.events.Click(Control::Make);
  EXPECT_FALSE(Exists(first_work_copy));
  EXPECT_TRUE(Exists(other + ".tmp"));
  EXPECT_TRUE(h.window.messages.empty());
}

TEST(FormEvents, AFailureEscapingAHandlerIsTheFatalStop) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::function<void(EventHarness&)> event;
  };
  const Case cases[] = {
      {"a platform failure in the Open dialog",
       [] { throw PlatformError("the dialog cannot be created"); },
       [](EventHarness& h) { h.events.Click(Control::ToCmd); }},
      {"a standard exception in a drop's box", [] { throw std::runtime_error("out of memory"); },
       [](EventHarness& h) { h.events.Drop(Control::fromtxt, h.dir / "missing.map"); }},
      {"a failure of no standard type in a tick's box", [] { throw 42; },
       [](EventHarness& h) { h.FinishJob(2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventHarness h;
    h.window.on_modal = c.fail;
    EXPECT_THROW(c.event(h), ProgramEnded);
    EXPECT_TRUE(h.window.ended);
    ASSERT_FALSE(h.window.messages.empty());
    EXPECT_EQ(h.window.messages.back(),
              (RecordedMessage{"Fatal Error", "Drovane", MessageIcon::None}));
    EXPECT_EQ(LastOf(h.window.log, 4), kFatalStopLog);
  }
}

TEST(FormEvents, ClosingEndsTheProgramWithoutAFatalError) {
  EventHarness h;
  EXPECT_THROW(h.events.Close(), ProgramEnded);
  EXPECT_TRUE(h.window.ended);
  EXPECT_TRUE(h.window.messages.empty());
}

TEST(FormEvents, StaleEventsAreIgnored) {
  EventHarness h;
  // A click queued before its button was locked, and a tick queued before its timer stopped.
  h.window.SetEnabled(Control::Make, false);
  h.events.Click(Control::Make);
  h.events.Tick(Timer::CheckIt);
  h.events.Tick(Timer::DeletFiles);
  // Clicks on what is no button, and drops on what is no path box or carry no file.
  h.events.Click(Control::Label1);
  h.events.Click(Control::fromtxt);
  h.events.Drop(Control::Make, h.dir.path());
  h.events.Drop(Control::totxt, "");
  h.window.SetEnabled(Control::totxt, false);
  h.events.Drop(Control::totxt, h.dir / "missing.map");
  EXPECT_TRUE(h.window.messages.empty());
  EXPECT_TRUE(h.window.open_requests.empty());
  EXPECT_TRUE(h.window.LogOf("text").empty());
  EXPECT_TRUE(h.window.LogOf("timer").empty());
  EXPECT_TRUE(h.system.started_lines.empty());
}

}  // namespace
}  // namespace drovane::testing
