// Form1: the job state and the event handlers of the one window. Every decision of the front-end
// is taken here; the backends only show what these handlers ask for.
#include "drovane/form1.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "drovane/command_line.h"
#include "drovane/exit_messages.h"
#include "drovane/job_names.h"
#include "drovane/layout.h"
#include "drovane/module1.h"
#include "ppfmake/validation.h"

namespace drovane {

namespace {

// The working copy is streamed through MapBuffer in pieces of this size, so the front-end's
// memory stays small whatever the file sizes.
constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;

// Clean-up ticks on which a temporary file is tried before it is left where it is.
constexpr int kDeleteAttempts = 5;

std::string RemoveAll(std::string text, const std::string& from) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.erase(at, from.size());
  }
  return text;
}

}  // namespace

struct Form1::State {
  std::vector<std::uint8_t> MapBuffer;  // the copy buffer; allocated by the first job, then kept
  std::string TempExePath;
  std::string WorkCopyPath;
  std::int32_t SeenCount = 0;  // polls that found the patch creator still running
  // Reset with SeenCount; the watcher follows the started process itself, so no poll misses it.
  std::int32_t MissCount = 0;

  // The job in progress, or the last one, and the two lengths it was started with.
  JobFiles Files;
  std::uint64_t OriginalLength = 0;
  std::uint64_t ModifiedLength = 0;
  std::unique_ptr<ChildProcess> Child;  // the patch creator this job started

  // Temporary files of completed jobs that the clean-up timer still has to delete.
  struct PendingDeletion {
    std::string path;
    int failures = 0;
  };
  std::vector<PendingDeletion> Pending;
};

Form1::Form1(Window& window, System& system)
    : window_(window), system_(system), state_(std::make_unique<State>()) {}

Form1::~Form1() = default;

std::int32_t Form1::SeenCount() const { return state_->SeenCount; }
std::int32_t Form1::MissCount() const { return state_->MissCount; }
const std::string& Form1::TempExePath() const { return state_->TempExePath; }
const std::string& Form1::WorkCopyPath() const { return state_->WorkCopyPath; }

void Form1::Form_Load() {
  state_->SeenCount = 0;
  state_->MissCount = 0;
}

void Form1::Form_Unload() {
  window_.End();
  std::abort();  // End() does not return
}

// --- File selection -------------------------------------------------------------------------

namespace {

// Puts `path` into `box` when a one-name listing finds it as an ordinary file; otherwise refuses
// it and the box keeps its text. A listing that fails (a drive that is not ready, a folder that
// may not be read) is refused the same way.
void AcceptPath(Window& window, System& system, Control box, const std::string& path) {
  bool found = false;
  try {
    found = !system.ListOne(path).empty();
  } catch (const std::exception&) {
    found = false;
  }
  if (found) {
    window.SetText(box, path);
  } else {
    window.MessageBox(words::kFileDoesNotExist, words::kFileNotFound, MessageIcon::Exclamation);
  }
}

void ChooseInto(Window& window, System& system, Control box) {
  const std::string name = window.ShowOpen(kOpenFilterName, kOpenFilterPattern);
  if (name.empty()) return;  // cancelled or closed
  AcceptPath(window, system, box, name);
}

}  // namespace

void Form1::FromCmd_Click() { ChooseInto(window_, system_, Control::fromtxt); }

void Form1::ToCmd_Click() { ChooseInto(window_, system_, Control::totxt); }

void Form1::PathBox_Drop(Control box, const std::string& path) {
  if (box != Control::fromtxt && box != Control::totxt) return;
  // A locked box takes no text, dropped or otherwise.
  if (path.empty() || !window_.Enabled(box)) return;
  AcceptPath(window_, system_, box, path);
}

// --- Patch job launch ---------------------------------------------------------------------

namespace {

void SetInputsEnabled(Window& window, bool enabled) {
  for (Control c : kInputControls) window.SetEnabled(c, enabled);
}

// The refusal text when a file the job would write is one of its two inputs, else nothing.
// Files are compared by identity, so other spellings of a path and hard links are caught too.
std::optional<std::string> OverwriteRefusal(System& system, const JobFiles& files,
                                            const std::string& tool_path) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {words::kWorkCopyName, &files.work_copy},
      {words::kPatchName, &files.patch},
      {words::kToolCopyName, &tool_path},
  };
  const std::pair<const char*, const std::string*> inputs[] = {
      {words::kOriginalName, &files.original},
      {words::kModifiedName, &files.modified},
  };
  for (const auto& out : outputs) {
    if (out.second->empty()) continue;
    for (const auto& in : inputs) {
      if (system.SameFile(*out.second, *in.second)) {
        return FillWords(words::kOverwriteRefusal,
                         {{"{output}", out.first}, {"{path}", *out.second}, {"{input}", in.first}});
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void Form1::Make_Click() {
  const std::string original = window_.Text(Control::fromtxt);
  const std::string modified = window_.Text(Control::totxt);
  if (original.empty()) window_.MessageBox(words::kNoOriginal, kAppTitle, MessageIcon::None);
  if (modified.empty()) window_.MessageBox(words::kNoModified, kAppTitle, MessageIcon::None);
  if (original.empty() || modified.empty()) return;

  try {
    StartJob(original, modified);
  } catch (const std::exception&) {
    FatalStop();
  }
}

void Form1::StartJob(const std::string& original, const std::string& modified) {
  State& s = *state_;

  // Everything the job will write is known before anything is written, so that a job that
  // would overwrite one of its inputs can be refused with nothing changed.
  const std::string tool_path = ToolPathIn(system_.ToolFolder());
  JobFiles files;
  files.original = original;
  files.modified = modified;
  files.work_copy = original + kWorkCopySuffix;
  const std::string modified_short = ShortPathOf(system_, modified);
  if (!modified_short.empty()) files.patch = modified_short + kPatchSuffix;
  if (auto refusal = OverwriteRefusal(system_, files, tool_path)) {
    window_.MessageBox(*refusal, kAppTitle, MessageIcon::Exclamation);
    return;
  }

  SetInputsEnabled(window_, false);
  window_.SetCaption(window_.Caption() + kBusySuffix);

  // A clean-up tick may run in the pass of pending events below; it must not touch a file of
  // this job, also where an earlier job left the same path to be deleted.
  ForgetPendingDeletions({tool_path, files.work_copy, files.patch, original, modified});
  s.Files = files;
  s.TempExePath = tool_path;

  {
    const std::vector<std::uint8_t> tool_image =
        system_.LoadResource(kToolResourceType, kToolResourceId);
    std::unique_ptr<OutputFile> out = system_.OpenWrite(s.TempExePath);
    out->Write(tool_image.data(), tool_image.size());
    out->Close();
  }

  std::unique_ptr<InputFile> in = system_.OpenRead(original);
  window_.DoEvents();
  const std::uint64_t original_length = in->Length();
  if (original_length == 0) throw PlatformError("the original file is empty");
  const std::uint64_t modified_length = system_.FileLength(modified);
  if (modified_length == 0) throw PlatformError("the modified file is empty");
  s.OriginalLength = original_length;
  s.ModifiedLength = modified_length;

  // The working copy: the original cut to the modified file's length, or followed by zero bytes
  // up to it.
  s.WorkCopyPath = files.work_copy;
  if (s.MapBuffer.size() != kCopyBufferSize) s.MapBuffer.assign(kCopyBufferSize, 0);
  {
    std::unique_ptr<OutputFile> out = system_.OpenWrite(s.WorkCopyPath);
    out->CopyFrom(*in, std::min(original_length, modified_length), s.MapBuffer);
    out->ExtendTo(modified_length);
    out->Close();
  }
  const bool validation = !CutAcrossValidationBlock(*in, original_length, modified_length);
  in.reset();

  const std::string line = PatchCreatorCommandLine(
      s.TempExePath, ShortPathOf(system_, s.WorkCopyPath), modified_short, validation);
  s.Child = system_.StartHidden(line);
  // The watcher follows this process to its end; without it the job could never complete.
  if (!s.Child) throw PlatformError("the patch creator was started but cannot be followed");
  window_.SetTimerEnabled(Timer::CheckIt, true);
}

bool Form1::CutAcrossValidationBlock(InputFile& in, std::uint64_t original_length,
                                     std::uint64_t modified_length) {
  // The patch creator takes its validation block from the working copy, zero-padded where the
  // copy ends first. When the copy is cut inside or before the block and the original has other
  // than zeros there, that block would not match the original, and the patch would refuse the
  // very file it was made for. Such a job leaves the block out. `in` stands at modified_length.
  const std::uint64_t block_end = ppfmake::kBinValidationOffset + ppfmake::kValidationSize;
  const std::uint64_t end = std::min(original_length, block_end);
  if (modified_length >= end || end <= ppfmake::kBinValidationOffset) return false;
  std::vector<std::uint8_t>& buffer = state_->MapBuffer;
  const std::size_t length = static_cast<std::size_t>(end - modified_length);  // < block_end
  std::size_t got = 0;
  while (got < length) {
    const std::size_t n = in.Read(buffer.data() + got, length - got);
    if (n == 0) throw PlatformError("the original file is shorter than its length");
    got += n;
  }
  const std::size_t first = static_cast<std::size_t>(
      std::max(modified_length, ppfmake::kBinValidationOffset) - modified_length);
  return std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(first),
                     buffer.begin() + static_cast<std::ptrdiff_t>(length),
                     [](std::uint8_t b) { return b != 0; });
}

void Form1::FatalStop() {
  // A modal box still delivers timer events; without this the watcher would stack one more
  // "Fatal Error" box on every poll until the first is closed.
  window_.SetTimerEnabled(Timer::CheckIt, false);
  window_.SetTimerEnabled(Timer::DeletFiles, false);
  window_.MessageBox(words::kFatalError, kAppTitle, MessageIcon::None);
  window_.End();
  std::abort();  // End() does not return
}

// --- Completion watcher -------------------------------------------------------------------

void Form1::CheckIt_Timer() {
  State& s = *state_;
  try {
    if (!s.Child) return;
    if (s.Child->HasEnded()) {
      CompleteJob();
      return;
    }
    ++s.SeenCount;
  } catch (const std::exception&) {
    FatalStop();
  }
}

void Form1::CompleteJob() {
  State& s = *state_;
  const std::optional<int> exit_code = s.Child->ExitCode();
  s.Child.reset();

  s.SeenCount = 0;
  s.MissCount = 0;
  QueueDeletion(s.WorkCopyPath);
  QueueDeletion(s.TempExePath);
  SetInputsEnabled(window_, true);
  window_.SetTimerEnabled(Timer::CheckIt, false);
  window_.SetTimerEnabled(Timer::DeletFiles, true);
  window_.SetCaption(RemoveAll(window_.Caption(), kBusySuffix));

  std::string message;
  if (exit_code) {
    message = PatchCreatorMessage(*exit_code, s.Files);
  } else if (!FileExists(system_, s.Files.patch)) {
    message = PatchMissingMessage(s.Files);
  }
  if (!message.empty()) {
    window_.MessageBox(message, kAppTitle, MessageIcon::Exclamation);
    return;
  }
  // A patch only writes bytes: made from a shorter modified file, it leaves the original's tail
  // in place. Said once the patch is known to be there, so that it is not taken for the whole
  // modified file.
  const std::string notice = ShorterModifiedNotice(s.Files, s.OriginalLength, s.ModifiedLength);
  if (!notice.empty()) window_.MessageBox(notice, kAppTitle, MessageIcon::Information);
}

// --- Temporary-file clean-up --------------------------------------------------------------

void Form1::QueueDeletion(const std::string& path) {
  if (path.empty()) return;
  for (State::PendingDeletion& p : state_->Pending) {
    if (p.path == path) {
      p.failures = 0;
      return;
    }
  }
  state_->Pending.push_back({path, 0});
}

void Form1::ForgetPendingDeletions(const std::vector<std::string>& paths) {
  auto& pending = state_->Pending;
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [&](const State::PendingDeletion& p) {
                                 for (const std::string& path : paths) {
                                   if (path.empty()) continue;
                                   if (p.path == path || system_.SameFile(p.path, path)) {
                                     return true;
                                   }
                                 }
                                 return false;
                               }),
                pending.end());
}

void Form1::DeletFiles_Timer() {
  auto& pending = state_->Pending;
  bool deleted = false;
  for (auto it = pending.begin(); it != pending.end();) {
    if (!FileExists(system_, it->path)) {
      it = pending.erase(it);
    } else if (system_.Delete(it->path)) {
      deleted = true;
      it = pending.erase(it);
    } else if (++it->failures >= kDeleteAttempts) {
      it = pending.erase(it);  // given up, without a message
    } else {
      ++it;
    }
  }
  if (!deleted && pending.empty()) window_.SetTimerEnabled(Timer::DeletFiles, false);
}

}  // namespace drovane
