// Form1: the one window's job state and event handlers. The backends create the window from
// the layout in layout.h and hand its events to these handlers through FormEvents
// (form_events.h); the handlers reach the window and the system only through the platform layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drovane/platform.h"

namespace drovane {

class Form1 {
 public:
  // Both references must outlive the form.
  Form1(Window& window, System& system);
  ~Form1();
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // Window events, each run on the UI thread. Make_Click runs one pass of pending events
  // (Window::DoEvents) inside, where the Unload or a DeletFiles tick may run. Make_Click and
  // CheckIt_Timer turn any failure into the "Fatal Error" box and Window::End(); no handler lets a
  // PlatformError escape. Form_Unload, and a fatal stop, end in Window::End().
  void Form_Load();
  [[noreturn]] void Form_Unload();
  void FromCmd_Click();
  void ToCmd_Click();
  void Make_Click();
  void CheckIt_Timer();
  void DeletFiles_Timer();
  // A file dropped from the file manager onto `box` (fromtxt or totxt): taken like a file chosen
  // in the Open dialog, ignored while the box is locked.
  void PathBox_Drop(Control box, const std::string& path);

  // The fatal stop: both timers off, the "Fatal Error" box, then Window::End(). The handlers'
  // own traps end here, and so does the event path (FormEvents) for a failure that escapes one.
  [[noreturn]] void FatalStop();

  // Whether a job must leave the validation block out of its patch: when the working copy is cut
  // inside or before the block and the original has other than zeros in what was cut away
  // there, a block taken from the copy would not match the original. `in` is the original
  // (original_length bytes), standing at modified_length when that is the shorter; `buffer` is
  // scratch space, grown when it is too small. The page in the browser asks the same.
  static bool CutAcrossValidationBlock(InputFile& in, std::uint64_t original_length,
                                       std::uint64_t modified_length,
                                       std::vector<std::uint8_t>& buffer);

  // Read-only views of the job state, for tests and diagnostics.
  std::int32_t SeenCount() const;
  std::int32_t MissCount() const;
  const std::string& TempExePath() const;
  const std::string& WorkCopyPath() const;

 private:
  struct State;
  void StartJob(const std::string& original, const std::string& modified);
  void CompleteJob();
  void QueueDeletion(const std::string& path);
  void ForgetPendingDeletions(const std::vector<std::string>& paths);

  Window& window_;
  System& system_;
  std::unique_ptr<State> state_;
};

}  // namespace drovane
