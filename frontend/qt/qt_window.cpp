// The window, its controls, dialogs and timers on Qt 6 Widgets.
#include "qt_window.h"

#include <cstdlib>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "drovane/form_events.h"
#include "drovane/layout.h"
#include "widgets.h"

namespace drovane {
namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }
std::string FromQt(const QString& text) { return text.toStdString(); }

QRect PixelRect(const ControlSpec& entry) {
  return QRect(entry.left / kTwipsPerPixel, entry.top / kTwipsPerPixel,
               entry.width / kTwipsPerPixel, entry.height / kTwipsPerPixel);
}

constexpr Control kButtons[] = {Control::Make, Control::FromCmd, Control::ToCmd};
constexpr Timer kTimers[] = {Timer::CheckIt, Timer::DeletFiles};

}  // namespace

std::string QtNameFilter(const std::string& filter_name, const std::string& pattern) {
  const std::string suffix = "(" + pattern + ")";
  if (filter_name.size() >= suffix.size() &&
      filter_name.compare(filter_name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return filter_name;
  }
  return filter_name + " " + suffix;
}

QtWindow::QtWindow() : form_widget_(std::make_unique<FormWidget>()) {
  QWidget* form = form_widget_.get();
  form->setObjectName(QStringLiteral("Form1"));
  // A normal top-level window, so that it has a taskbar button and Alt+Tab lists it (a tool
  // window is made transient for a hidden leader and left off the taskbar). Its frame stays a
  // title bar with the close box only, where the window manager honours the hints; the fixed
  // size takes the resize handles away.
  form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
  form->setFixedSize(kClientWidthTwips / kTwipsPerPixel, kClientHeightTwips / kTwipsPerPixel);
  form->setWindowTitle(QString::fromUtf8(kFormCaption));

  QWidget* previous = nullptr;
  for (const ControlSpec& entry : kControls) {
    QWidget* widget = nullptr;
    switch (entry.kind) {
      case ControlKind::TextBox: {
        auto* box = new PathBox(form);
        box->setText(QString::fromUtf8(entry.text));
        (entry.control == Control::fromtxt ? fromtxt_ : totxt_) = box;
        widget = box;
        break;
      }
      case ControlKind::Button: {
        auto* button = new QPushButton(QString::fromUtf8(entry.text), form);
        button->setAutoDefault(false);
        if (entry.control == Control::Make) make_ = button;
        if (entry.control == Control::FromCmd) from_cmd_ = button;
        if (entry.control == Control::ToCmd) to_cmd_ = button;
        widget = button;
        break;
      }
      case ControlKind::Label:
        label1_ = new QLabel(QString::fromUtf8(entry.text), form);
        widget = label1_;
        break;
    }
    widget->setObjectName(QString::fromUtf8(entry.name));
    widget->setGeometry(PixelRect(entry));
    // The label takes no focus; the others follow the table's order.
    if (widget->focusPolicy() != Qt::NoFocus) {
      if (previous != nullptr) QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
  }

  check_it_ = new QTimer(form);
  check_it_->setObjectName(QStringLiteral("CheckIt"));
  delet_files_ = new QTimer(form);
  delet_files_->setObjectName(QStringLiteral("DeletFiles"));
  for (QTimer* timer : {check_it_, delet_files_}) {
    timer->setInterval(kTimerIntervalMs);
    timer->setTimerType(Qt::CoarseTimer);
  }
}

QtWindow::~QtWindow() = default;

void QtWindow::Connect(FormEvents& events) {
  if (connected_) return;
  connected_ = true;
  for (Control button : kButtons) {
    QObject::connect(static_cast<QPushButton*>(ControlWidget(button)), &QPushButton::clicked,
                     form_widget_.get(), [&events, button] { events.Click(button); });
  }
  for (Timer timer : kTimers) {
    QObject::connect(TimerObject(timer), &QTimer::timeout, form_widget_.get(),
                     [&events, timer] { events.Tick(timer); });
  }
  for (auto [box, control] : {std::pair{fromtxt_, Control::fromtxt},
                              std::pair{totxt_, Control::totxt}}) {
    box->on_file_dropped = [&events, control = control](const QString& path) {
      events.Drop(control, FromQt(path));
    };
  }
  form_widget_->on_close = [&events] { events.Close(); };
}

void QtWindow::Show() { form_widget_->show(); }

QWidget* QtWindow::Widget() const { return form_widget_.get(); }

QWidget* QtWindow::ControlWidget(Control control) const {
  switch (control) {
    case Control::fromtxt: return fromtxt_;
    case Control::totxt: return totxt_;
    case Control::Make: return make_;
    case Control::FromCmd: return from_cmd_;
    case Control::ToCmd: return to_cmd_;
    case Control::Label1: return label1_;
  }
  throw PlatformError("unknown control");
}

QTimer* QtWindow::TimerObject(Timer timer) const {
  return timer == Timer::CheckIt ? check_it_ : delet_files_;
}

std::string QtWindow::Caption() { return FromQt(form_widget_->windowTitle()); }

void QtWindow::SetCaption(const std::string& caption) {
  form_widget_->setWindowTitle(ToQt(caption));
}

std::string QtWindow::Text(Control control) {
  switch (control) {
    case Control::fromtxt: return FromQt(fromtxt_->text());
    case Control::totxt: return FromQt(totxt_->text());
    case Control::Label1: return FromQt(label1_->text());
    default: return FromQt(static_cast<QPushButton*>(ControlWidget(control))->text());
  }
}

void QtWindow::SetText(Control control, const std::string& text) {
  switch (control) {
    case Control::fromtxt: fromtxt_->setText(ToQt(text)); break;
    case Control::totxt: totxt_->setText(ToQt(text)); break;
    case Control::Label1: label1_->setText(ToQt(text)); break;
    default: static_cast<QPushButton*>(ControlWidget(control))->setText(ToQt(text)); break;
  }
}

bool QtWindow::Enabled(Control control) { return ControlWidget(control)->isEnabled(); }

void QtWindow::SetEnabled(Control control, bool enabled) {
  QWidget* widget = ControlWidget(control);
  // Disabling the control with the focus leaves the window without one once all inputs are
  // locked; the control takes it back when it is enabled again, so the keyboard keeps working
  // after a job.
  if (!enabled && widget->hasFocus()) refocus_ = widget;
  widget->setEnabled(enabled);
  if (enabled && widget == refocus_) {
    refocus_ = nullptr;
    if (QApplication::focusWidget() == nullptr || !QApplication::focusWidget()->isEnabled()) {
      widget->setFocus(Qt::OtherFocusReason);
    }
  }
}

void QtWindow::SetTimerEnabled(Timer timer, bool enabled) {
  QTimer* object = TimerObject(timer);
  // QTimer::start() would restart a running timer; enabling must leave its phase alone.
  if (enabled && !object->isActive()) object->start();
  if (!enabled) object->stop();
}

bool QtWindow::TimerEnabled(Timer timer) { return TimerObject(timer)->isActive(); }

void QtWindow::MessageBox(const std::string& text, const std::string& title, MessageIcon icon) {
  QMessageBox box(form_widget_.get());
  box.setWindowTitle(title.empty() ? QString::fromUtf8(kAppTitle) : ToQt(title));
  box.setText(ToQt(text));
  box.setTextFormat(Qt::PlainText);
  switch (icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

std::string QtWindow::ShowOpen(const std::string& filter_name, const std::string& pattern) {
  // Qt's own dialog rather than the desktop's: it behaves the same everywhere and hands back
  // typed names that do not exist, which the caller's listing test then judges.
  QFileDialog dialog(form_widget_.get());
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(ToQt(QtNameFilter(filter_name, pattern)));
  dialog.setDirectory(open_folder_.empty() ? QDir::homePath() : ToQt(open_folder_));
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  // Also the folder of a typed name that does not exist: it is where the user was looking.
  open_folder_ = FromQt(QFileInfo(files.front()).absolutePath());
  return FromQt(files.front());
}

void QtWindow::DoEvents() { QCoreApplication::processEvents(); }

void QtWindow::End() {
  // No destructors, no further events, no clean-up: the program stops here.
  std::_Exit(0);
}

}  // namespace drovane
