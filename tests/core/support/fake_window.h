// FakeWindow: the window of the test backend. It records every change the handlers make, in call
// order, answers the Open dialog from a script, and leaves the timers to the test, which fires
// them one tick at a time. Nothing is shown and nothing waits.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "drovane/form1.h"
#include "drovane/platform.h"

namespace drovane::testing {

struct RecordedMessage {
  std::string text;
  std::string title;
  MessageIcon icon;
  bool operator==(const RecordedMessage& o) const {
    return text == o.text && title == o.title && icon == o.icon;
  }
};

const char* ControlName(Control control);

class FakeWindow : public Window {
 public:
  // The window as the layout creates it: start caption, initial texts, every control enabled,
  // both timers off.
  FakeWindow();

  // Every change, in order: "disable fromtxt", "enable Make", "caption <text>",
  // "text totxt <text>", "timer CheckIt on", "message <text>", "open", "events", "end".
  std::vector<std::string> log;
  std::vector<RecordedMessage> messages;

  // Answers for ShowOpen, taken from the front; an empty answer is a cancel. With no answer left
  // the dialog is cancelled.
  std::deque<std::string> open_answers;
  // What each ShowOpen call was given: filter name and pattern.
  std::vector<std::pair<std::string, std::string>> open_requests;

  // Runs inside DoEvents, as the pending events would (a nested tick, the window closing, ...).
  std::function<void()> on_do_events;
  // Runs once inside the next MessageBox or ShowOpen, as events that reach the window while the
  // box or dialog is up would (a tick, a drop), or as a box that fails.
  std::function<void()> on_modal;
  int do_events_calls = 0;
  // Makes starting a timer throw, as a system out of timers would.
  bool timer_start_fails = false;
  bool ended = false;

  // Where Tick() delivers the timers' events; set by the test or by FormHarness.
  Form1* form = nullptr;
  // Fires one tick of `timer` if it is enabled; returns whether it fired.
  bool Tick(Timer timer);

  // The log entries that start with `prefix`.
  std::vector<std::string> LogOf(const std::string& prefix) const;

  std::string Caption() override;
  void SetCaption(const std::string& caption) override;
  std::string Text(Control control) override;
  void SetText(Control control, const std::string& text) override;
  bool Enabled(Control control) override;
  void SetEnabled(Control control, bool enabled) override;
  void SetTimerEnabled(Timer timer, bool enabled) override;
  bool TimerEnabled(Timer timer) override;
  void MessageBox(const std::string& text, const std::string& title, MessageIcon icon) override;
  std::string ShowOpen(const std::string& filter_name, const std::string& pattern) override;
  void DoEvents() override;
  [[noreturn]] void End() override;

 private:
  void RunModalHook();

  std::string caption_;
  std::map<Control, std::string> texts_;
  std::map<Control, bool> enabled_;
  std::map<Timer, bool> timers_;
};

}  // namespace drovane::testing
