// The test backend's window.
#include "fake_window.h"

#include "drovane/layout.h"

namespace drovane::testing {

const char* ControlName(Control control) {
  // Linear search of the layout table; a control with no entry there comes out as "?" in the log.
  for (const ControlSpec& spec : kControls) {
    if (spec.control == control) return spec.name;
  }
  return "?";
}

namespace {

const char* TimerName(Timer timer) { return timer == Timer::CheckIt ? "CheckIt" : "DeletFiles"; }

}  // namespace

FakeWindow::FakeWindow() : caption_(kFormCaption) {
  for (const ControlSpec& spec : kControls) {
    // The maps are filled directly, not through the setters, so a new window starts with nothing
    // logged for its initial state.
    texts_[spec.control] = spec.text;
    enabled_[spec.control] = true;
  }
  timers_[Timer::CheckIt] = false;
  timers_[Timer::DeletFiles] = false;
}

bool FakeWindow::Tick(Timer timer) {
  // A tick for a stopped timer, or with no form attached, is dropped and reported as false.
  // Otherwise the handler runs at once in the caller's stack, and the timer stays on unless the
  // handler stops it.
  if (!timers_[timer] || form == nullptr) return false;
  if (timer == Timer::CheckIt) {
    form->CheckIt_Timer();
  } else {
    form->DeletFiles_Timer();
  }
  return true;
}

std::vector<std::string> FakeWindow::LogOf(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& entry : log) {
    // An entry shorter than the prefix never matches; "timer" picks out "timer CheckIt off", and
    // an empty prefix returns the whole log.
    if (entry.compare(0, prefix.size(), prefix) == 0) out.push_back(entry);
  }
  return out;
}

std::string FakeWindow::Caption() { return caption_; }

void FakeWindow::SetCaption(const std::string& caption) {
  caption_ = caption;
  log.push_back("caption " + caption);
}

std::string FakeWindow::Text(Control control) { return texts_[control]; }

void FakeWindow::SetText(Control control, const std::string& text) {
  texts_[control] = text;
  log.push_back(std::string("text ") + ControlName(control) + " " + text);
}

bool FakeWindow::Enabled(Control control) { return enabled_[control]; }

void FakeWindow::SetEnabled(Control control, bool enabled) {
  enabled_[control] = enabled;
  log.push_back(std::string(enabled ? "enable " : "disable ") + ControlName(control));
}

void FakeWindow::SetTimerEnabled(Timer timer, bool enabled) {
  // Thrown before the state or log changes, so a failed start leaves the timer as it was. Stopping
  // is not affected by the flag.
  if (enabled && timer_start_fails) throw PlatformError("no timer left");
  timers_[timer] = enabled;
  log.push_back(std::string("timer ") + TimerName(timer) + (enabled ? " on" : " off"));
}

bool FakeWindow::TimerEnabled(Timer timer) { return timers_[timer]; }

void FakeWindow::MessageBox(const std::string& text, const std::string& title, MessageIcon icon) {
  // Recorded before the hook runs, so the message is still there to check when the hook throws.
  messages.push_back({text, title, icon});
  log.push_back("message " + text);
  RunModalHook();
}

std::string FakeWindow::ShowOpen(const std::string& filter_name, const std::string& pattern) {
  open_requests.emplace_back(filter_name, pattern);
  log.push_back("open");
  RunModalHook();
  // Read after the hook, which may thus still queue an answer; an empty queue acts as a cancelled
  // dialog.
  if (open_answers.empty()) return std::string();
  std::string answer = open_answers.front();
  open_answers.pop_front();
  return answer;
}

void FakeWindow::RunModalHook() {
  if (!on_modal) return;
  // Taken out before the call, so a box opened inside the hook does not run it again. Each hook
  // therefore serves one box or dialog, and may set its successor.
  auto hook = std::move(on_modal);
  on_modal = nullptr;
  hook();
}

void FakeWindow::DoEvents() {
  ++do_events_calls;
  log.push_back("events");
  if (on_do_events) {
    // One pass: a hook that starts another pass does not run itself again.
    auto hook = std::move(on_do_events);
    // A moved-from function object has no guaranteed value, hence the explicit reset.
    on_do_events = nullptr;
    hook();
  }
}

void FakeWindow::End() {
  ended = true;
  log.push_back("end");
  // Unwinds the caller, so nothing after End() runs.
  throw ProgramEnded{};
}

}  // namespace drovane::testing
