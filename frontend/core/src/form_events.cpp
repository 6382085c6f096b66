// The one dispatch path from the window's events to the Form1 handlers.
#include "drovane/form_events.h"

#include <cstdlib>
#include <exception>

namespace drovane {

namespace {

using Handler = void (Form1::*)();

struct ClickRoute {
  Control button;
  Handler handler;
};
constexpr ClickRoute kClickRoutes[] = {
    {Control::Make, &Form1::Make_Click},
    {Control::FromCmd, &Form1::FromCmd_Click},
    {Control::ToCmd, &Form1::ToCmd_Click},
};

struct TimerRoute {
  Timer timer;
  Handler handler;
};
constexpr TimerRoute kTimerRoutes[] = {
    {Timer::CheckIt, &Form1::CheckIt_Timer},
    {Timer::DeletFiles, &Form1::DeletFiles_Timer},
};

}  // namespace

// The backend's window as the form sees it: every call goes straight through, and a message box
// or Open dialog counts as open for as long as the backend's modal loop runs it.
class FormEvents::ModalView final : public Window {
 public:
  explicit ModalView(Window& window) : window_(window) {}
  int depth = 0;

  std::string Caption() override { return window_.Caption(); }
  void SetCaption(const std::string& caption) override { window_.SetCaption(caption); }
  std::string Text(Control control) override { return window_.Text(control); }
  void SetText(Control control, const std::string& text) override {
    window_.SetText(control, text);
  }
  bool Enabled(Control control) override { return window_.Enabled(control); }
  void SetEnabled(Control control, bool enabled) override { window_.SetEnabled(control, enabled); }
  void SetTimerEnabled(Timer timer, bool enabled) override {
    window_.SetTimerEnabled(timer, enabled);
  }
  bool TimerEnabled(Timer timer) override { return window_.TimerEnabled(timer); }
  void MessageBox(const std::string& text, const std::string& title, MessageIcon icon) override {
    Open open(depth);
    window_.MessageBox(text, title, icon);
  }
  std::string ShowOpen(const std::string& filter_name, const std::string& pattern) override {
    Open open(depth);
    return window_.ShowOpen(filter_name, pattern);
  }
  void DoEvents() override { window_.DoEvents(); }
  [[noreturn]] void End() override {
    window_.End();
    std::abort();  // End() does not return
  }

 private:
  // Counts a box or dialog as open from construction to destruction, also when it throws.
  struct Open {
    explicit Open(int& depth) : depth_(depth) { ++depth_; }
    ~Open() { --depth_; }
    int& depth_;
  };
  Window& window_;
};

FormEvents::FormEvents(Window& window, System& system)
    : window_(window),
      view_(std::make_unique<ModalView>(window)),
      form_(std::make_unique<Form1>(*view_, system)) {}

FormEvents::~FormEvents() = default;

Form1& FormEvents::form() { return *form_; }

bool FormEvents::ModalOpen() const { return view_->depth > 0; }

bool FormEvents::AcceptsDrop(Control box) {
  if (box != Control::fromtxt && box != Control::totxt) return false;
  return !ModalOpen() && window_.Enabled(box);
}

template <typename F>
void FormEvents::Run(F&& handler) {
  try {
    handler();
  } catch (const ProgramEnded&) {
    throw;  // the test backend's end of the program, not a failure
  } catch (...) {
    FatalStop();
  }
}

void FormEvents::FatalStop() {
  try {
    form_->FatalStop();
  } catch (const ProgramEnded&) {
    throw;
  } catch (...) {
    // The box could not be shown; the program ends all the same.
  }
  window_.End();
  std::abort();  // End() does not return
}

void FormEvents::Load() {
  Run([this] { form_->Form_Load(); });
}

void FormEvents::Close() {
  Run([this] { form_->Form_Unload(); });
}

void FormEvents::Click(Control button) {
  for (const ClickRoute& route : kClickRoutes) {
    if (route.button != button) continue;
    Run([this, &route] {
      if (window_.Enabled(route.button)) (form_.get()->*route.handler)();
    });
    return;
  }
}

void FormEvents::Tick(Timer timer) {
  if (ModalOpen()) return;
  for (const TimerRoute& route : kTimerRoutes) {
    if (route.timer != timer) continue;
    Run([this, &route] {
      if (window_.TimerEnabled(route.timer)) (form_.get()->*route.handler)();
    });
    return;
  }
}

void FormEvents::Drop(Control box, const std::string& path) {
  if (path.empty()) return;
  Run([this, box, &path] {
    if (AcceptsDrop(box)) form_->PathBox_Drop(box, path);
  });
}

}  // namespace drovane
