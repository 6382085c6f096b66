// FormEvents: the one path by which every backend hands the window's events to the Form1
// handlers. The rules that hold for every event live here, so that each window follows them by
// construction:
// - a failure that escapes a handler is the fatal stop ("Fatal Error", then Window::End()),
//   never an unwinding through the platform's event dispatch;
// - timer ticks and file drops are held off while one of our message boxes or the Open dialog is
//   open, so that no handler runs nested inside another through the modal loop (the pass of
//   pending events inside Make_Click is not modal, and its ticks do run);
// - a tick of a timer that is off and a click on a locked button are ignored, also when they
//   were queued before the timer stopped or the button was locked.
#pragma once

#include <memory>
#include <string>

#include "drovane/form1.h"
#include "drovane/platform.h"

namespace drovane {

class FormEvents {
 public:
  // Creates the form over `window` and `system`, which must outlive this object. The form sees
  // the window through a view that marks its message boxes and Open dialogs as open.
  FormEvents(Window& window, System& system);
  ~FormEvents();
  FormEvents(const FormEvents&) = delete;
  FormEvents& operator=(const FormEvents&) = delete;

  Form1& form();
  // True while a message box or the Open dialog opened by the form, or by the fatal stop, is up.
  bool ModalOpen() const;
  // True when a drop on `box` now would reach the form: `box` is a path box, enabled, and no box
  // or dialog of ours is open. Lets a backend do its own part (bring the window to the front)
  // only for drops that count.
  bool AcceptsDrop(Control box);

  // The window's events. Each runs its handler inside the failure trap.
  void Load();
  void Close();
  void Click(Control button);
  void Tick(Timer timer);
  // `path`: the first file of the drop; empty text when the drop carried none.
  void Drop(Control box, const std::string& path);

 private:
  class ModalView;
  template <typename F>
  void Run(F&& handler);
  [[noreturn]] void FatalStop();

  Window& window_;
  std::unique_ptr<ModalView> view_;
  std::unique_ptr<Form1> form_;
};

}  // namespace drovane
