// Helpers of the end-to-end driver: files and folders, generated data, and a handle on a running
// drovane.exe that is worked only through window messages, as a user's clicks and typing would.
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "drovane/platform.h"

namespace e2e {

// A failed expectation: the case stops and the driver reports the text.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Expect(bool condition, const std::string& what);
inline std::string Utf8(const std::wstring& wide) { return utf16::Narrow(wide); }
inline std::wstring Wide(const std::string& utf8) { return utf16::Widen(utf8); }

// --- Files ---------------------------------------------------------------------------------

// A path as Windows calls take it: a Unix path from the build system becomes a Z: path.
std::wstring WindowsPath(const std::string& path);
std::wstring Join(const std::wstring& folder, const std::wstring& name);
bool Exists(const std::wstring& path);
void RemoveTree(const std::wstring& path);
void MakeFolder(const std::wstring& path);
std::vector<std::uint8_t> ReadAll(const std::wstring& path);
void WriteAll(const std::wstring& path, const std::vector<std::uint8_t>& bytes);
void CopyTo(const std::wstring& from, const std::wstring& to);
// The names in a folder (no "." or "..").
std::set<std::wstring> List(const std::wstring& folder);
std::wstring ShortPath(const std::wstring& path);

// Seeded bytes, so that a failure repeats.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);
// A modified version of `original`: resized to `size` (new bytes random), with scattered edits.
std::vector<std::uint8_t> Modify(const std::vector<std::uint8_t>& original, std::size_t size,
                                 std::uint32_t seed);

// --- The program under test ----------------------------------------------------------------

struct MessageBoxSeen {
  std::wstring title;
  std::wstring text;
  bool has_icon = false;
  // Which of the system's message box icons the box shows, told by its pixels on the screen:
  // "information", "exclamation", "error", "question", or empty (no icon, none of them, or not
  // asked for).
  std::string icon;
};

class Program {
 public:
  // Starts `exe` with `folder` as its current folder and waits for its main window.
  Program(const std::wstring& exe, const std::wstring& folder);
  ~Program();  // ends the process if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  HWND window() const { return window_; }
  DWORD pid() const { return pid_; }
  double startup_ms() const { return startup_ms_; }

  // The six controls in the order the window holds them (which is their tab order).
  std::vector<HWND> Controls() const;
  HWND Control(std::size_t index) const;
  // A control by its name in the shared layout, which gives the order the window holds them in.
  HWND Control(drovane::Control control) const;

  std::wstring Text(HWND hwnd) const;
  void SetText(HWND hwnd, const std::wstring& text) const;
  void Click(HWND button) const;
  std::wstring Caption() const { return Text(window_); }

  // A message box of this process, or null. Dialogs other than message boxes are not returned.
  HWND FindMessageBox() const;
  // Waits for a message box, reads it and presses its OK button. With `read_icon`, also tells
  // its icon from the screen (see MessageBoxSeen::icon): for cases that run alone, as another
  // window in front of the box would spoil it.
  MessageBoxSeen ConfirmMessageBox(DWORD timeout_ms = 10000, bool read_icon = false) const;
  // The Open dialog of this process, waited for.
  HWND WaitForOpenDialog(DWORD timeout_ms = 20000) const;
  // Types `name` into the Open dialog's file name box and presses OK, or Cancel when empty.
  void AnswerOpenDialog(HWND dialog, const std::wstring& name) const;

  bool WaitForExit(DWORD timeout_ms) const;
  bool Running() const;

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
  double startup_ms_ = 0;
};

// Polls `condition` every 20 ms until it holds or `timeout_ms` passes.
template <typename F>
bool WaitUntil(F condition, DWORD timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(20);
  }
}

}  // namespace e2e
