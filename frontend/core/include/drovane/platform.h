// The platform layer: everything the front-end core needs from the window system and the
// operating system, as two interfaces that each backend implements (Win32, Qt on Linux, and the
// test backend). The core includes no platform header; it sees only these types.
//
// Conventions for every backend:
// - All text is UTF-8. Backends convert to the platform's wide or UTF-8 calls at the edge.
// - Failures that the core must trap throw PlatformError (a std::exception). Routines documented
//   as "never throws" report failure through their return value instead.
// - Window::End() never returns: a real backend ends the process at once; the test backend throws
//   ProgramEnded, which is deliberately not a std::exception so that no failure trap catches it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace drovane {

// The visible controls of the one window, named as the handlers name them.
enum class Control { fromtxt, totxt, Make, FromCmd, ToCmd, Label1 };

// The window's two one-second timers.
enum class Timer { CheckIt, DeletFiles };

// The icon of a message box: none, a warning (Exclamation) or a notice (Information).
enum class MessageIcon { None, Exclamation, Information };

// A runtime failure of a platform call (file not readable, resource missing, start failed, ...).
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by the test backend's Window::End(). Not derived from std::exception on purpose.
struct ProgramEnded {};

// The window and its controls, as the handlers drive them.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string Caption() = 0;
  virtual void SetCaption(const std::string& caption) = 0;

  // Text of a text box, or the caption of a button or label.
  virtual std::string Text(Control control) = 0;
  virtual void SetText(Control control, const std::string& text) = 0;
  virtual bool Enabled(Control control) = 0;
  virtual void SetEnabled(Control control, bool enabled) = 0;

  // Starts or stops a timer. An enabled timer calls its handler once per interval (1000 ms) on
  // the UI thread until it is disabled. Enabling an enabled timer changes nothing.
  virtual void SetTimerEnabled(Timer timer, bool enabled) = 0;
  virtual bool TimerEnabled(Timer timer) = 0;

  // A modal message box with an OK button only. The core always passes a title; an empty title
  // shows the application title "Drovane".
  virtual void MessageBox(const std::string& text, const std::string& title, MessageIcon icon) = 0;

  // The modal Open dialog with one filter entry (shown as `filter_name`, listing `pattern`), no
  // title, folder or file name of its own, and no must-exist check. Returns the full path of the
  // chosen file, or empty text when the user cancels or closes the dialog.
  virtual std::string ShowOpen(const std::string& filter_name, const std::string& pattern) = 0;

  // Handles every event that is pending now, once; handlers may run nested inside the caller.
  virtual void DoEvents() = 0;

  // Ends the program at once: no further events run, nothing is cleaned up.
  [[noreturn]] virtual void End() = 0;
};

// An open file for reading. Closed by its destructor.
class InputFile {
 public:
  virtual ~InputFile() = default;
  virtual std::uint64_t Length() = 0;
  // Reads up to `size` bytes at the current position; returns how many were read (0 at the end).
  virtual std::size_t Read(void* buffer, std::size_t size) = 0;
};

// A file that a job wrote and hands to the patch creator: the working copy or the patch
// creator's own file. For as long as the object lives the file is held for this job, so that a
// job of another window neither replaces nor deletes it (a handle that shares no deletion on
// Windows, a lock that the other window's jobs ask for on Linux). Destroying the object lets go
// of the file and leaves it where it is; System::DeleteJobFile deletes it.
class JobFile {
 public:
  virtual ~JobFile() = default;
  // The path the file was put at.
  virtual const std::string& Path() const = 0;
};

// A new file being written for a path. Whatever stands at the path (an earlier file, a hard or
// symbolic link, a junction) is left alone until Close() puts the new file in its place, so
// nothing is ever written through a link. Destroyed without Close(), the new file goes and the
// path keeps what it had.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all `size` bytes at the current position.
  virtual void Write(const void* data, std::size_t size) = 0;
  // Copies `length` bytes from the current position of `source` to the current position of this
  // file. The default goes through `buffer`, which must not be empty; a backend may copy inside
  // the system instead where that is faster. Throws when `source` ends first or either side
  // fails.
  virtual void CopyFrom(InputFile& source, std::uint64_t length, std::vector<std::uint8_t>& buffer);
  // Grows the file with zero bytes to `length` (at least the current length) and moves the
  // position to the new end. May leave the new part sparse.
  virtual void ExtendTo(std::uint64_t length) = 0;
  // Flushes and closes the new file and puts it at its path in place of whatever stood there.
  // Throws when the data could not be written or the file could not take the path (a folder
  // there, or a file held by another window's job). Returns the file, held for the caller.
  virtual std::unique_ptr<JobFile> Close() = 0;
};

// A process started by StartHidden. Destroying the object releases its handle without stopping
// the process.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Never throws. True once the process has ended.
  virtual bool HasEnded() = 0;
  // The exit status once the process has ended, empty while it runs or when the platform cannot
  // tell. Never throws.
  virtual std::optional<int> ExitCode() = 0;
};

// File attribute bits the core looks at.
struct FileAttributes {
  bool directory = false;
  bool hidden = false;
  bool system = false;
};

// Everything else: the program's resource and folders, files, processes, window lookup.
class System {
 public:
  virtual ~System() = default;

  // The bytes of the program's resource of `type` and `id` ("CUSTOM", 101). Throws when missing.
  virtual std::vector<std::uint8_t> LoadResource(const std::string& type, int id) = 0;
  // The folder holding the running program, as the platform gives it (a trailing separator only
  // at a drive or file-system root).
  virtual std::string ProgramFolder() = 0;
  // The folder the patch creator is written to and started from. By default the program's own
  // folder, as for the portable Windows program, which writes beside itself. A backend whose
  // program is installed where its user may not write gives a folder of that user's own instead,
  // checked before it is returned. Throws when there is no such folder or it fails the check.
  virtual std::string ToolFolder();

  // Throw PlatformError when the file cannot be opened.
  virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
  // A new file for `path` (see OutputFile), made in the path's folder.
  virtual std::unique_ptr<OutputFile> OpenWrite(const std::string& path) = 0;
  // Writes the patch creator's `image` at `path` (in ToolFolder()) as a program the system can
  // start, the way OpenWrite writes a file. Where another window's job holds the file at the path
  // and it holds these very bytes, that file is taken as it is and held for this job too, since
  // it cannot be replaced while it is in use. Throws when neither can be done.
  virtual std::unique_ptr<JobFile> WritePatchCreator(const std::string& path,
                                                     const std::vector<std::uint8_t>& image);
  // True when `path` names a file that a job of another window holds now, so that writing a job
  // file there would take it from that job. Never throws.
  virtual bool HeldByAnotherJob(const std::string& path) = 0;
  // Deletes `file` and lets go of it, if its path still names that file; a file that another
  // window's job holds too stays. True when the file is no longer at its path (deleted, or
  // replaced or removed by someone else); false when it is still there, to be tried again.
  // Never throws.
  virtual bool DeleteJobFile(JobFile& file) = 0;
  // Length of a file by name, without opening it. Throws when it cannot be had.
  virtual std::uint64_t FileLength(const std::string& path) = 0;

  // A directory listing of this one name that ignores folders, hidden files and system files
  // (an ordinary file is found whether or not it carries the archive mark). Returns the name the
  // listing gives, or empty text. Throws when the listing itself fails.
  virtual std::string ListOne(const std::string& path) = 0;
  // The path's attributes, or empty when the platform cannot report them. Never throws.
  virtual std::optional<FileAttributes> Attributes(const std::string& path) = 0;
  // True when both paths name one existing file (same identity, not same text). Never throws.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;

  // Starts `program`, a file from WritePatchCreator, as a new process with no visible window,
  // without waiting. `command_line` is split by the standard rules (spaces outside double quotes
  // separate items); its first item is the program's path, which is what the process is known
  // by, but the file started is `program` itself, whatever its path leads to by then. Returns
  // the started process, never null: the completion watcher follows it to its end. Throws when
  // the process cannot be started.
  virtual std::unique_ptr<ChildProcess> StartHidden(JobFile& program,
                                                    const std::string& command_line) = 0;
  // A top-level window whose whole title equals `title`, letter case ignored (hidden windows
  // included), or 0. Where processes have no windows, a process started by StartHidden counts as
  // a window titled with its program's path while it runs.
  virtual std::uintptr_t FindWindow(const std::string& title) = 0;
  // The platform's short (8.3) form of an existing path, fetched whole however long; where the
  // volume keeps no short names, the path itself. Empty text on failure. Never throws.
  virtual std::string ShortPathName(const std::string& path) = 0;
};

}  // namespace drovane
