// Helpers for the Qt tests: scratch folders and seeded data (from tests/support), applying the
// patches made, and a way to answer the modal boxes and dialogs that a click opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "testsupport/datagen.h"
#include "testsupport/files.h"

class QWidget;

namespace drovane::test {

using Bytes = std::vector<std::uint8_t>;

// The shared scratch folders, file helpers and seeded data (tests/support).
using ScratchDir = testsupport::TempDir;
using testsupport::Exists;
using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

// `image` with the patch at `patch_path` applied by our PPF library (which checks the
// validation block and never shortens an image). Fails the current test when it does not apply.
Bytes ApplyPatchTo(const Bytes& image, const std::string& patch_path);

// What a test saw of a message box before it pressed OK.
struct SeenMessage {
  std::string title;
  std::string text;
  bool warning_icon = false;
  bool information_icon = false;
  int buttons = 0;  // the number of buttons the box offers
};

// Watches for modal widgets from now on, while the caller runs the code that opens them. Each
// QMessageBox that shows up is recorded, printed to stderr as "message box [title]: text" and
// answered with OK; each QFileDialog is handed to
// `on_dialog`, which must close it (the default cancels it). Stops when destroyed.
class ModalResponder {
 public:
  explicit ModalResponder(std::function<void(QWidget* dialog)> on_dialog = nullptr);
  ~ModalResponder();
  ModalResponder(const ModalResponder&) = delete;
  ModalResponder& operator=(const ModalResponder&) = delete;

  const std::vector<SeenMessage>& messages() const;
  int dialogs() const;
  // Runs `check` whenever a message box has come up, before OK is pressed.
  void WhileABoxIsUp(std::function<void()> check);

 private:
  struct Impl;
  Impl* impl_;
};

// Types `text` into `widget` key by key, also characters that have no key of their own.
void TypeText(QWidget* widget, const QString& text);

// Answers an open QFileDialog with `name` (a full path): goes to its folder, types the file name
// into the name box and presses Open. Or cancels the dialog.
void AcceptFileDialog(QWidget* dialog, const QString& name);
void CancelFileDialog(QWidget* dialog);

// Runs the event loop until `done` holds or `timeout` passes; true when it holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace drovane::test
