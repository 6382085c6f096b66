// The PPF applier, the modal responder and the input helpers of the Qt tests.
#include "test_support.h"

#include "ppf/apply.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace drovane::test {

Bytes ApplyPatchTo(const Bytes& image, const std::string& patch_path) {
  ScratchDir dir;
  const std::string image_path = dir / "image";
  WriteFile(image_path, image);
  const ppf::Status status = ppf::ApplyPatch(patch_path, image_path, ppf::Direction::kApply);
  if (!status.ok()) {
    ADD_FAILURE() << "the patch does not apply: " << status.ToString();
    return image;
  }
  return ReadFile(image_path);
}

struct ModalResponder::Impl {
  std::function<void(QWidget*)> on_dialog;
  std::function<void()> while_box_up;
  std::vector<SeenMessage> messages;
  int dialogs = 0;
  QPointer<QWidget> last;
  QTimer timer;
};

ModalResponder::ModalResponder(std::function<void(QWidget*)> on_dialog) : impl_(new Impl) {
  impl_->on_dialog = on_dialog ? std::move(on_dialog) : CancelFileDialog;
  impl_->timer.setInterval(20);
  QObject::connect(&impl_->timer, &QTimer::timeout, [impl = impl_] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == impl->last) return;
    impl->last = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      SeenMessage seen;
      seen.title = box->windowTitle().toStdString();
      seen.text = box->text().toStdString();
      seen.warning_icon = box->icon() == QMessageBox::Warning;
      seen.information_icon = box->icon() == QMessageBox::Information;
      seen.buttons = static_cast<int>(box->buttons().size());
      impl->messages.push_back(seen);
      // Also on stderr, where a death test can still read it after the program has ended.
      std::fprintf(stderr, "message box [%s]: %s\n", seen.title.c_str(), seen.text.c_str());
      if (impl->while_box_up) impl->while_box_up();
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      if (ok != nullptr) {
        QTest::mouseClick(ok, Qt::LeftButton);
      } else {
        ADD_FAILURE() << "message box without an OK button: " << seen.text;
        box->done(0);
      }
    } else if (qobject_cast<QFileDialog*>(modal) != nullptr) {
      ++impl->dialogs;
      impl->on_dialog(modal);
    }
  });
  impl_->timer.start();
}

ModalResponder::~ModalResponder() { delete impl_; }

void ModalResponder::WhileABoxIsUp(std::function<void()> check) {
  impl_->while_box_up = std::move(check);
}

const std::vector<SeenMessage>& ModalResponder::messages() const { return impl_->messages; }
int ModalResponder::dialogs() const { return impl_->dialogs; }

void TypeText(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, static_cast<char>(c.unicode()));
      continue;
    }
    // QTest maps only ASCII to keys; others go as text on an unknown key, as an input method
    // would deliver them. A surrogate pair goes as one event.
    QString piece(c);
    if (c.isHighSurrogate() && i + 1 < text.size()) piece += text.at(++i);
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, piece, Qt::NoModifier);
  }
}

void AcceptFileDialog(QWidget* dialog, const QString& name) {
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (edit == nullptr) {
    ADD_FAILURE() << "the Open dialog has no file name box";
    static_cast<QDialog*>(dialog)->reject();
    return;
  }
  // Typed as a user would: go to the folder, then type the plain name. (Typing a whole path
  // makes the dialog change folders while it is typed, at a pace of its own.)
  auto* file_dialog = static_cast<QFileDialog*>(dialog);
  const QFileInfo info(name);
  file_dialog->setDirectory(info.absolutePath());
  edit->clear();
  TypeText(edit, info.fileName());
  // While a name is typed the dialog selects the entries it matches so far ("." is the folder
  // itself) and drops them again only while the name box has the focus, which a window the
  // window manager has not activated lacks. What is left selected would count as chosen too.
  for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) view->clearSelection();
  // The dialog may have popped up its completer while the name was typed; Return would go to
  // that list, so close it first and press the Open button.
  if (QCompleter* completer = edit->completer(); completer && completer->popup()) {
    completer->popup()->hide();
  }
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
  // The dialog judges the typed name against its folder listing, which it reads on a thread
  // of its own; the button follows once it has.
  if (open != nullptr) WaitUntil([&] { return open->isEnabled(); }, std::chrono::seconds(5));
  if (open == nullptr || !open->isEnabled()) {
    ADD_FAILURE() << "the Open dialog's Open button is missing or disabled; chosen: "
                  << file_dialog->selectedFiles().join(QStringLiteral(", ")).toStdString();
    static_cast<QDialog*>(dialog)->reject();
    return;
  }
  QTest::mouseClick(open, Qt::LeftButton);
  if (dialog->isVisible()) {
    ADD_FAILURE() << "the Open dialog did not take " << name.toStdString();
    file_dialog->reject();
  }
}

void CancelFileDialog(QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

}  // namespace drovane::test
