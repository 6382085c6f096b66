// Runs one patch job through the real window (Qt offscreen) over the POSIX system layer and
// prints what the benchmark script needs, one "name value" pair a line:
//   make_seconds   time inside the Make click: writing the patch creator and the working copy,
//                  and starting the patch creator
//   job_seconds    from the click until the window is idle again
//   patch_seconds  from the click until the patch is at its path (the patch creator moves it
//                  there as its last step), as seen by a check every 10 ms
//   clean_seconds  from the click until both temporary files are gone
//   peak_rss_kib   the front-end's peak resident memory (the patch creator not included)
//   message        the text of any message box the job showed (answered with OK)
//
//   frontend_bench <original> <modified> <program folder> [writeback]
//
// With "writeback", the working copy's writeback to the disk is started as soon as the click
// returns, as the system's own background writeback does during a job on a machine with less
// memory or a lower dirty threshold than this one.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "drovane/form_events.h"
#include "drovane/layout.h"
#include "drovane/posix_system.h"
#include "qt_window.h"
#include "tool_image.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the event loop until `done` holds, checking every 10 ms.
template <typename Done>
void RunUntil(Done done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(10);
  if (!done()) loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: frontend_bench <original> <modified> <program folder> [writeback]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string original = argv[1], modified = argv[2], folder = argv[3];

  const drovane::ToolImageBytes tool = drovane::EmbeddedToolImage();
  drovane::PosixSystem system(tool.data, tool.size, folder);
  drovane::QtWindow window;
  drovane::FormEvents events(window, system);
  window.Connect(events);
  events.Load();
  const drovane::Form1& form = events.form();
  window.SetText(drovane::Control::fromtxt, original);
  window.SetText(drovane::Control::totxt, modified);

  // Message boxes are answered so that a failing job still comes to an end.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      std::printf("message %s\n", box->text().toStdString().c_str());
      box->button(QMessageBox::Ok)->click();
    }
  });
  answer.start(20);

  const std::string patch = modified + ".ppf";
  unlink(patch.c_str());
  auto* make = window.Widget()->findChild<QPushButton*>(QStringLiteral("Make"));
  const Clock::time_point start = Clock::now();
  make->click();
  const double make_seconds = Since(start);
  // On a thread of its own: starting the writeback of 1 GiB can itself take a while, and the
  // window's polls must not wait for it.
  std::thread writeback;
  if (argc == 5 && std::string(argv[4]) == "writeback") {
    writeback = std::thread([path = form.WorkCopyPath()] {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(fd);
      }
    });
  }
  double patch_seconds = -1;
  RunUntil([&] {
    if (patch_seconds < 0 && access(patch.c_str(), F_OK) == 0) patch_seconds = Since(start);
    return window.Enabled(drovane::Control::Make);
  });
  const double job_seconds = Since(start);
  if (patch_seconds < 0 && access(patch.c_str(), F_OK) == 0) patch_seconds = job_seconds;
  RunUntil([&] {
    return !window.TimerEnabled(drovane::Timer::DeletFiles) &&
           access(form.WorkCopyPath().c_str(), F_OK) != 0 &&
           access(form.TempExePath().c_str(), F_OK) != 0;
  });
  const double clean_seconds = Since(start);
  if (writeback.joinable()) writeback.join();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("make_seconds %.3f\njob_seconds %.3f\npatch_seconds %.3f\nclean_seconds %.3f\n"
              "peak_rss_kib %ld\n",
              make_seconds, job_seconds, patch_seconds, clean_seconds, usage.ru_maxrss);
  return 0;
}
