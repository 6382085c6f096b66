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

  // Read-only views of the job state, for tests and diagnostics.
  std::int32_t SeenCount() const;
  std::int32_t MissCount() const;
  const std::string& TempExePath() const;
  const std::string& WorkCopyPath() const;

 private:
  struct State;
  void StartJob(const std::string& original, const std::string& modified);
  bool CutAcrossValidationBlock(InputFile& in, std::uint64_t original_length,
                                std::uint64_t modified_length);
  void CompleteJob();
  void QueueDeletion(std::unique_ptr<JobFile> file);
  bool PendingDeletionOf(const std::string& path) const;
  void ForgetPendingDeletions(const std::vector<std::string>& paths);
  // One pass of the clean-up over the files still to delete; true when it deleted one.
  bool DeletePending();

  Window& window_;
  System& system_;
  std::unique_ptr<State> state_;
};

}  // namespace drovane
