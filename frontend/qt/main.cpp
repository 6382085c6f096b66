// The Linux program: the Qt window over the POSIX system layer, with the patch creator that
// the build embedded as resource "CUSTOM" 101.
#include <QApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drovane/form_events.h"
#include "drovane/layout.h"
#include "drovane/posix_system.h"
#include "program_icon.h"
#include "qt_window.h"
#include "tool_image.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Whether Qt has somewhere to show the window: an X or Wayland display, or a platform named
// by the environment or on the command line. Without one Qt would end with advice to reinstall
// the program, which is not the trouble.
bool HasDisplay(int argc, char** argv) {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return true;
    }
  }
  return false;
}

// Qt looks for a file in the session's runtime folder on every start and warns where
// XDG_RUNTIME_DIR is unset, as it is under su, in many containers and on a virtual display; it
// then uses a folder of its own, and the program depends on neither. Every other message goes
// to Qt's own handler.
QtMessageHandler qt_handler = nullptr;

void QuietStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg &&
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
    return;
  }
  if (qt_handler != nullptr) qt_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay(argc, argv)) {
    std::fputs("drovane: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
               "unset); run it in a desktop session, or under xvfb-run\n",
               stderr);
    return 1;
  }
  qt_handler = qInstallMessageHandler(QuietStart);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(drovane::kAppTitle));
  // Ties the window to the installed desktop entry and its icon.
  QApplication::setDesktopFileName(QStringLiteral("org.drovane.Drovane"));
  QApplication::setWindowIcon(drovane::ProgramIcon());
  // The program ends through the window's Unload event or a fatal stop, never because Qt
  // counted its windows.
  QApplication::setQuitOnLastWindowClosed(false);

  const drovane::ToolImageBytes tool = drovane::EmbeddedToolImage();
  drovane::PosixSystem system(tool.data, tool.size);
  drovane::QtWindow window;
  drovane::FormEvents events(window, system);
  window.Connect(events);
  events.Load();
  window.Show();
  return QApplication::exec();
}
