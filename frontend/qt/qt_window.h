// QtWindow: the one window of the program drawn with Qt 6 Widgets, the Linux backend of the
// platform layer's Window. It builds the fixed layout of layout.h and forwards every event of
// the window, its controls and its two timers to the Form1 handlers through FormEvents.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "drovane/platform.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace drovane {

class FormEvents;
class FormWidget;
class PathBox;

class QtWindow : public Window {
 public:
  // Builds the window hidden, with every control in place and both timers stopped. A
  // QApplication must exist and outlive the window.
  QtWindow();
  ~QtWindow() override;
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  // Routes the window's events to the form through `events`: the three buttons, both timers,
  // files dropped on the path boxes and the close box. Call once, before Show(); `events` must
  // outlive the window. Until then the close box simply closes the window.
  void Connect(FormEvents& events);

  // Shows the window where the window manager puts new windows.
  void Show();

  // The top-level widget; its children carry the control names of layout.h as object names.
  QWidget* Widget() const;

  // Window. ShowOpen starts in the folder of the file last chosen in it, and in the home folder
  // before that, as the platform's own dialog does on Windows.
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
  QWidget* ControlWidget(Control control) const;
  QTimer* TimerObject(Timer timer) const;

  std::unique_ptr<FormWidget> form_widget_;
  PathBox* fromtxt_ = nullptr;
  PathBox* totxt_ = nullptr;
  QPushButton* make_ = nullptr;
  QPushButton* from_cmd_ = nullptr;
  QPushButton* to_cmd_ = nullptr;
  QLabel* label1_ = nullptr;
  QTimer* check_it_ = nullptr;
  QTimer* delet_files_ = nullptr;
  QWidget* refocus_ = nullptr;  // the control that had the focus when it was locked
  // Where the Open dialog starts: the folder of the file last chosen in it, the home folder
  // before that. Shared by both browse buttons, kept for the life of the window only.
  std::string open_folder_;
  bool connected_ = false;
};

// The Open dialog's filter in Qt's notation, "name (pattern)": `filter_name` as it is when it
// already ends with the pattern in parentheses, as in "Map Files (*.map)".
std::string QtNameFilter(const std::string& filter_name, const std::string& pattern);

}  // namespace drovane
