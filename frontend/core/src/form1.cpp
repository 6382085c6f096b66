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
  // The job's two files, held for it from their writing to their deletion.
  std::unique_ptr<JobFile> Tool;
  std::unique_ptr<JobFile> WorkCopy;

  // Temporary files of completed jobs that the clean-up timer still has to delete.
  struct PendingDeletion {
    std::unique_ptr<JobFile> file;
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
  if (!PendingDeletionOf(files.work_copy) && system_.HeldByAnotherJob(files.work_copy)) {
    window_.MessageBox(FillWords(words::kWorkCopyInUse, {{"{path}", files.work_copy}}),
                       kAppTitle, MessageIcon::Exclamation);
    return;
  }

  SetInputsEnabled(window_, false);
  window_.SetCaption(window_.Caption() + kBusySuffix);

  // A clean-up tick may run in the pass of pending events below; it must not touch a file of
  // this job, also where an earlier job left the same path to be deleted.
  ForgetPendingDeletions({tool_path, files.work_copy, files.patch, original, modified});
  s.Files = files;
  s.TempExePath = tool_path;
  s.Tool = system_.WritePatchCreator(s.TempExePath,
                                     system_.LoadResource(kToolResourceType, kToolResourceId));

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
    s.WorkCopy = out->Close();
  }
  const bool validation = !CutAcrossValidationBlock(*in, original_length, modified_length);
  in.reset();

  const std::string line = PatchCreatorCommandLine(
      s.TempExePath, ShortPathOf(system_, s.WorkCopyPath), modified_short, validation);
  s.Child = system_.StartHidden(*s.Tool, line);
  // The watcher follows this process to its end; without it the job could never complete.
  if (!s.Child) throw PlatformError("the patch creator was started but cannot be followed");
  window_.SetTimerEnabled(Timer::CheckIt, true);
}

bool Form1::CutAcrossValidationBlock(InputFile& in, std::uint64_t original_length,
                                     std::uint64_t modified_length) {
  // The patch creator takes its validation block from the working copy; the rule that `c -r`
  // follows too says when such a block would not match the original. `in` stands at
  // modified_length, where the bytes the copy lacks begin at the earliest.
  const ppfmake::CutBlockBytes cut =
      ppfmake::ValidationBytesCutOff(original_length, modified_length);
  if (cut.size() == 0) return false;
  std::vector<std::uint8_t>& buffer = state_->MapBuffer;
  const std::size_t length = static_cast<std::size_t>(cut.end - modified_length);  // < 0x9720
  std::size_t got = 0;
  while (got < length) {
    const std::size_t n = in.Read(buffer.data() + got, length - got);
    if (n == 0) throw PlatformError("the original file is shorter than its length");
    got += n;
  }
  const std::size_t first = static_cast<std::size_t>(cut.begin - modified_length);
  return !ppfmake::KeepsValidationBlock(buffer.data() + first, length - first);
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
  QueueDeletion(std::move(s.WorkCopy));
  QueueDeletion(std::move(s.Tool));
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
  // The clean-up timer does not tick while a box is open, and the user may leave one open for
  // long; the patch creator has ended, so its files go before a box comes up.
  if (!message.empty()) {
    DeletePending();
    window_.MessageBox(message, kAppTitle, MessageIcon::Exclamation);
    return;
  }
  // A patch only writes bytes: made from a shorter modified file, it leaves the original's tail
  // in place. Said once the patch is known to be there, so that it is not taken for the whole
  // modified file.
  const std::string notice = ShorterModifiedNotice(s.Files, s.OriginalLength, s.ModifiedLength);
  if (!notice.empty()) {
    DeletePending();
    window_.MessageBox(notice, kAppTitle, MessageIcon::Information);
  }
}

// --- Temporary-file clean-up --------------------------------------------------------------

void Form1::QueueDeletion(std::unique_ptr<JobFile> file) {
  if (file) state_->Pending.push_back({std::move(file), 0});
}

bool Form1::PendingDeletionOf(const std::string& path) const {
  for (const State::PendingDeletion& p : state_->Pending) {
    if (p.file->Path() == path || system_.SameFile(p.file->Path(), path)) return true;
  }
  return false;
}

void Form1::ForgetPendingDeletions(const std::vector<std::string>& paths) {
  auto& pending = state_->Pending;
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [&](const State::PendingDeletion& p) {
                                 const std::string& pending_path = p.file->Path();
                                 for (const std::string& path : paths) {
                                   if (path.empty()) continue;
                                   if (pending_path == path ||
                                       system_.SameFile(pending_path, path)) {
                                     return true;
                                   }
                                 }
                                 return false;
                               }),
                pending.end());
}

void Form1::DeletFiles_Timer() {
  const bool deleted = DeletePending();
  if (!deleted && state_->Pending.empty()) window_.SetTimerEnabled(Timer::DeletFiles, false);
}

bool Form1::DeletePending() {
  auto& pending = state_->Pending;
  bool deleted = false;
  for (auto it = pending.begin(); it != pending.end();) {
    if (!FileExists(system_, it->file->Path())) {
      it = pending.erase(it);
    } else if (system_.DeleteJobFile(*it->file)) {
      deleted = true;
      it = pending.erase(it);
    } else if (++it->failures >= kDeleteAttempts) {
      it = pending.erase(it);  // given up, without a message
    } else {
      ++it;
    }
  }
  return deleted;
}

}  // namespace drovane
