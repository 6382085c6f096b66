// The two widget kinds of the window that need more than Qt's own: the top-level widget, whose
// close box is the form's Unload event, and the path boxes, which take files dropped on them.
// Both report through a plain callback so that no meta-object code is needed.
#pragma once

#include <functional>
#include <QLineEdit>
#include <QString>
#include <QWidget>

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace drovane {

class FormWidget : public QWidget {
 public:
  FormWidget();

  // Called instead of closing the window; it is expected not to return (the program ends).
  // While unset the window closes as usual.
  std::function<void()> on_close;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class PathBox : public QLineEdit {
 public:
  explicit PathBox(QWidget* parent);

  // Receives the local path of a file dropped on the box. While unset, or for drops that carry
  // no local file, the box behaves as a plain line edit (dropped text is inserted).
  std::function<void(const QString& path)> on_file_dropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The first local file among the drop's URLs, or empty.
  QString DroppedFile(const QMimeData* mime) const;
};

}  // namespace drovane
