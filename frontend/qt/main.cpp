// The Linux program: the Qt window over the POSIX system layer, with the patch creator that
// the build embedded as resource "CUSTOM" 101.
#include <QApplication>

#include "drovane/form1.h"
#include "drovane/posix_system.h"
#include "program_icon.h"
#include "qt_window.h"
#include "tool_image.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Drovane"));
  QApplication::setWindowIcon(drovane::ProgramIcon());
  // The program ends through the window's Unload event or a fatal stop, never because Qt
  // counted its windows.
  QApplication::setQuitOnLastWindowClosed(false);

  const drovane::ToolImageBytes tool = drovane::EmbeddedToolImage();
  drovane::PosixSystem system(tool.data, tool.size);
  drovane::QtWindow window;
  drovane::Form1 form(window, system);
  window.Connect(form);
  form.Form_Load();
  window.Show();
  return QApplication::exec();
}
