// Close box and file drops of the window's widgets.
#include "widgets.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace drovane {

// Turns a close request and files dropped on a path box into calls of the handlers on_close and
// on_file_dropped. While a handler is unset, the events take Qt's default course.
FormWidget::FormWidget() = default;

void FormWidget::closeEvent(QCloseEvent* event) {
  if (on_close) {
    on_close();
    // Only reached if the handler came back after all; keep the window then.
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

PathBox::PathBox(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

// The first local file wins: a web link followed by two files yields the first of the two. Without
// a handler the result is empty, which leaves the drag to QLineEdit.
QString PathBox::DroppedFile(const QMimeData* mime) const {
  if (!on_file_dropped || mime == nullptr || !mime->hasUrls()) return {};
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

void PathBox::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
    return;
  }
  QLineEdit::dragEnterEvent(event);
}

void PathBox::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
    return;
  }
  QLineEdit::dragMoveEvent(event);
}

void PathBox::dropEvent(QDropEvent* event) {
  // A non-empty path also proves that on_file_dropped is set, so the call below needs no test.
  const QString path = DroppedFile(event->mimeData());
  if (path.isEmpty()) {
    QLineEdit::dropEvent(event);
    return;
  }
  event->acceptProposedAction();
  on_file_dropped(path);
}

}  // namespace drovane
