// The Qt window backend on its own: layout, frame, message boxes, the Open dialog and timers,
// driven through the Window interface the handlers use.
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "drovane/layout.h"
#include "qt_window.h"
#include "test_support.h"

namespace drovane {
namespace {

using namespace std::chrono_literals;
using test::ModalResponder;

// Compares the shown window with the kControls table entry by entry, then presses Tab through it.
// The expected geometry, text and kind come from that table, so a layout change there is followed
// here, while the form size and the tab order are written out below.
TEST(QtWindowLayout, FixedWindowWithEveryControlInPlaceAndTabOrder) {
  QtWindow window;
  window.Show();
  QWidget* form = window.Widget();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));

  EXPECT_EQ(window.Caption(), kFormCaption);
  EXPECT_EQ(form->size(), QSize(415, 106));
  // A fixed size shows up in Qt as equal minimum and maximum sizes, so comparing the two is
  // enough.
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the window must not be resizable";
  const Qt::WindowFlags flags = form->windowFlags();
  // Qt's window types share bits: Qt::Tool contains the Qt::Window bit, so a plain AND would
  // accept a tool window too. Masking out the type and comparing for equality tells them apart.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window) << "a tool window has no taskbar button";
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);

  for (const ControlSpec& entry : kControls) {
    SCOPED_TRACE(entry.name);
    // Lookup goes by object name, so the backend has to give each widget the name its table entry
    // has.
    auto* widget = form->findChild<QWidget*>(QString::fromUtf8(entry.name));
    ASSERT_NE(widget, nullptr);
    // Table units become pixels by integer division by 15: an entry with a left of 1500 is
    // expected at x = 100.
    EXPECT_EQ(widget->geometry(), QRect(entry.left / 15, entry.top / 15, entry.width / 15,
                                        entry.height / 15));
    EXPECT_EQ(window.Text(entry.control), entry.text);
    EXPECT_TRUE(window.Enabled(entry.control));
    // qobject_cast gives null for a widget of another class, so each branch checks the concrete
    // widget type behind the kind.
    switch (entry.kind) {
      case ControlKind::TextBox: EXPECT_NE(qobject_cast<QLineEdit*>(widget), nullptr); break;
      case ControlKind::Button: EXPECT_NE(qobject_cast<QPushButton*>(widget), nullptr); break;
      case ControlKind::Label: EXPECT_NE(qobject_cast<QLabel*>(widget), nullptr); break;
    }
  }
  EXPECT_FALSE(window.TimerEnabled(Timer::CheckIt));
  EXPECT_FALSE(window.TimerEnabled(Timer::DeletFiles));

  // Tab walks the focusable controls in the table's order and wraps around.
  auto* fromtxt = form->findChild<QWidget*>(QStringLiteral("fromtxt"));
  // Keyboard focus exists only in an active window. Without waiting for activation and then for
  // the focus itself, focusWidget() below could be null or some other widget.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  fromtxt->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return fromtxt->hasFocus(); }, 2s));
  std::vector<std::string> walked;
  // Five presses cover the four other focusable controls and the step back to fromtxt. Each key
  // goes to whichever widget has the focus at that moment, so one wrong step shows in the rest of
  // the list.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"totxt", "Make", "FromCmd", "ToCmd", "fromtxt"}));
}

TEST(QtWindowLayout, TextsAndLocksGoThroughToTheWidgets) {
  QtWindow window;
  window.SetText(Control::fromtxt, "/tmp/ü ñ/map.map");
  // Text is checked on both sides: as a QString in the widget and as UTF-8 back through the Window
  // interface. The umlaut, the ñ and the space would expose a conversion that handles only ASCII.
  EXPECT_EQ(window.Widget()->findChild<QLineEdit*>("fromtxt")->text(),
            QString::fromUtf8("/tmp/ü ñ/map.map"));
  EXPECT_EQ(window.Text(Control::fromtxt), "/tmp/ü ñ/map.map");
  window.SetCaption(std::string(kFormCaption) + kBusySuffix);
  EXPECT_EQ(window.Widget()->windowTitle().toStdString(), std::string(kFormCaption) + kBusySuffix);
  // All input controls are locked before any is checked, so a later call that unlocked an earlier
  // one would be noticed. Label1 must stay enabled throughout.
  for (Control control : kInputControls) window.SetEnabled(control, false);
  for (Control control : kInputControls) EXPECT_FALSE(window.Enabled(control));
  EXPECT_TRUE(window.Enabled(Control::Label1));
}

TEST(QtWindowMessageBox, OkOnlyWithTheGivenOrApplicationTitleAndIcon) {
  struct Case {
    const char* title;
    MessageIcon icon;
    const char* shown_title;
    bool warning;
    bool information;
  };
  // An empty title must come out as the application's name. The two flags are separate so that the
  // case without an icon can require both to be false.
  const Case cases[] = {
      {"", MessageIcon::None, "Drovane", false, false},
      {"File not Found", MessageIcon::Exclamation, "File not Found", true, false},
      {"Drovane", MessageIcon::Information, "Drovane", false, true},
  };
  QtWindow window;
  window.Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown_title);
    // Must exist before MessageBox is called, because that call returns only after the box is
    // closed, and the responder's timer is what presses OK. A new one for each case keeps the
    // messages of earlier cases out of the count.
    ModalResponder responder;
    window.MessageBox("File does not exist", c.title, c.icon);
    // An ASSERT, since front() on an empty vector is undefined.
    ASSERT_EQ(responder.messages().size(), 1u);
    const test::SeenMessage& seen = responder.messages().front();
    EXPECT_EQ(seen.title, c.shown_title);
    EXPECT_EQ(seen.text, "File does not exist");
    EXPECT_EQ(seen.warning_icon, c.warning);
    EXPECT_EQ(seen.information_icon, c.information);
    EXPECT_EQ(seen.buttons, 1);
  }
}

TEST(QtWindowOpenDialog, OneMapFilterAnyNameFullPathAndEmptyOnCancel) {
  test::ScratchDir dir;
  test::WriteFile(dir / "level.map", {1, 2, 3});
  QtWindow window;
  window.Show();

  QStringList filters;
  bool open_mode = false, any_file = false;
  // The dialog's settings are copied out while it is open, as it need not outlive ShowOpen. The
  // cast holds because the responder passes only QFileDialog objects to its callback.
  auto inspect = [&](QWidget* widget) {
    auto* dialog = static_cast<QFileDialog*>(widget);
    filters = dialog->nameFilters();
    open_mode = dialog->acceptMode() == QFileDialog::AcceptOpen;
    any_file = dialog->fileMode() == QFileDialog::AnyFile;
  };

  {
    ModalResponder responder([&](QWidget* dialog) {
      inspect(dialog);
      test::AcceptFileDialog(dialog, QString::fromStdString(dir / "level.map"));
    });
    EXPECT_EQ(window.ShowOpen(kOpenFilterName, kOpenFilterPattern), dir / "level.map");
    EXPECT_EQ(filters, QStringList{QStringLiteral("Map Files (*.map)")});
    EXPECT_TRUE(open_mode);
    EXPECT_TRUE(any_file);
  }
  {
    // A typed name that does not exist comes back as it is: the caller decides.
    ModalResponder responder([&](QWidget* dialog) {
      test::AcceptFileDialog(dialog, QString::fromStdString(dir / "missing.map"));
    });
    EXPECT_EQ(window.ShowOpen(kOpenFilterName, kOpenFilterPattern), dir / "missing.map");
  }
  {
    ModalResponder responder;  // cancels
    EXPECT_EQ(window.ShowOpen(kOpenFilterName, kOpenFilterPattern), "");
    // The empty result alone would also fit a dialog that never opened, so the count proves that
    // one was shown and cancelled.
    EXPECT_EQ(responder.dialogs(), 1);
  }
}

// As the Windows dialog does: the home folder at first, then the folder of the file last chosen
// with either button; a cancel changes nothing.
TEST(QtWindowOpenDialog, StartsAtHomeThenWhereTheLastFileWasChosen) {
  test::ScratchDir dir;
  // The second folder has a space and Cyrillic letters, so remembering it also tests the path
  // conversion both ways.
  const std::string first = dir / "first", second = dir / "second folder/деталь";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  test::WriteFile(first + "/a.map", {1});
  QtWindow window;
  window.Show();

  struct Step {
    const char* name;
    std::string answer;  // empty: cancel
    std::string expected_start;
  };
  // The steps share one window and depend on their order: each expected start follows from the
  // answers before it. Step three still starts in first because step two was cancelled, and step
  // four starts in second although missing.map does not exist.
  const Step steps[] = {
      {"first use", first + "/a.map", QDir::homePath().toStdString()},
      {"after choosing in the first folder", "", first},
      {"after a cancel", second + "/missing.map", first},
      {"after typing a new name in the second folder", first + "/a.map", second},
      {"back in the first folder", "", first},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::string started_in;
    ModalResponder responder([&](QWidget* widget) {
      // Read before answering, because AcceptFileDialog itself moves the dialog to the folder of
      // the answer.
      started_in = static_cast<QFileDialog*>(widget)->directory().absolutePath().toStdString();
      if (step.answer.empty()) {
        test::CancelFileDialog(widget);
      } else {
        test::AcceptFileDialog(widget, QString::fromStdString(step.answer));
      }
    });
    // The answer doubles as the expected result: a cancel is the empty string, and ShowOpen
    // returns that too.
    EXPECT_EQ(window.ShowOpen(kOpenFilterName, kOpenFilterPattern), step.answer);
    EXPECT_EQ(started_in, step.expected_start);
  }
}

TEST(QtWindowOpenDialog, FilterNotation) {
  // A name that already carries its pattern is left alone; otherwise the pattern is added in
  // brackets, the form in which Qt reads the wildcards of a filter.
  EXPECT_EQ(QtNameFilter("Map Files (*.map)", "*.map"), "Map Files (*.map)");
  EXPECT_EQ(QtNameFilter("Maps", "*.map"), "Maps (*.map)");
}

TEST(QtWindowTimers, EnablingARunningTimerKeepsItsPhase) {
  QtWindow window;
  window.SetTimerEnabled(Timer::CheckIt, true);
  EXPECT_TRUE(window.TimerEnabled(Timer::CheckIt));
  EXPECT_FALSE(window.TimerEnabled(Timer::DeletFiles));
  auto* timer = window.Widget()->findChild<QTimer*>(QStringLiteral("CheckIt"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 1000);
  // After 400 ms of a 1000 ms interval at most about 600 ms remain. Had the second enable
  // restarted the timer, close to 1000 would remain, so the limit of 800 separates the two with
  // room for a slow machine.
  QTest::qWait(400);
  window.SetTimerEnabled(Timer::CheckIt, true);
  EXPECT_LT(timer->remainingTime(), 800);
  window.SetTimerEnabled(Timer::CheckIt, false);
  EXPECT_FALSE(window.TimerEnabled(Timer::CheckIt));
}

}  // namespace
}  // namespace drovane
