// The one window on Win32: a fixed tool window with the controls of the shared layout, its two
// timers, message boxes and the Open dialog. Window events go to the Form1 handlers through
// FormEvents, which holds the rules every window follows.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "drovane/form_events.h"
#include "drovane/layout.h"
#include "drovane/platform.h"
#include "win32_api.h"

#include <shellapi.h>

namespace drovane::win32 {

class Win32Window final : public Window {
 public:
  explicit Win32Window(HINSTANCE instance);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window and its controls, hidden. Events go to `events`, which must outlive the
  // window. Throws PlatformError when the system refuses.
  void Create(FormEvents& events);
  // Runs the form's Load event, shows the window and pumps messages until the program ends.
  int Run(int show_command);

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
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PathBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR subclass_id, DWORD_PTR self);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void Dispatch(MSG& message);
  void OnCommand(int id, int notification);
  void OnTimer(UINT_PTR id);
  void OnDrop(Control box, HDROP drop);
  HWND ControlHandle(Control control) const;
  int Scale(int twips) const;

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the focus when the window was deactivated
  HWND locked_focus_ = nullptr;  // the control that had the focus when it was locked
  FormEvents* events_ = nullptr;
  int dpi_ = 96;
  std::array<HWND, kControls.size()> controls_ = {};
  std::array<bool, 2> timers_ = {};
};

}  // namespace drovane::win32
